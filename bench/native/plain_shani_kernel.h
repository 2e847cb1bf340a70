// The plain SHA-NI kernel the core's digest cost is held against: 37-byte messages that share a
// 32-byte prefix, N at a time with their rounds interleaved, starting from the prefix's state after
// rounds 0-7, laid out once per prefix (PlainPrefix). Each message's block is then taken whole and
// scheduled with sha256msg1/msg2; nothing else is taken out of the loop. Compiled twice, by plain_shani_sse.cpp and
// plain_shani_avx512vl.cpp, each with its own flags: everything here is in an anonymous namespace.
#pragma once

#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "kernels/sha256/sha256_constants.h"
#include "plain_shani.h"

#define PLAIN_INLINE inline __attribute__((always_inline))

namespace bench {

namespace {

// The round constants, aligned so that each group of four can be an operand straight from memory.
struct alignas(64) PlainConstants {
  uint32_t k[64];
};
consteval PlainConstants plain_constants() {
  PlainConstants c{};
  for (int i = 0; i < 64; ++i) c.k[i] = vshuffle::sha256::detail::kRoundConstants[i];
  return c;
}
constexpr PlainConstants kPlainK = plain_constants();
using vshuffle::sha256::detail::kInitialState;

PLAIN_INLINE __m128i plain_k(int group) {
  return _mm_load_si128(reinterpret_cast<const __m128i*>(kPlainK.k + 4 * group));
}

// a..h in memory order to the ABEF / CDGH pair that sha256rnds2 works on.
PLAIN_INLINE void plain_to_abef(const uint32_t* s, __m128i& abef, __m128i& cdgh) {
  const __m128i badc = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s)), 0xB1);
  const __m128i hgfe = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 4)), 0x1B);
  abef = _mm_alignr_epi8(badc, hgfe, 8);
  cdgh = _mm_blend_epi16(hgfe, badc, 0xF0);
}

struct PlainStart {
  __m128i abef, cdgh, iv_abef, iv_cdgh, bswap;
  __m128i words[4];  // the block's words 0-15 with words 8 and 9 zero
};

// Message words 4g..4g+3 from the four groups before them, kept in m[g % 4].
template <size_t N, int g>
PLAIN_INLINE void plain_group(__m128i (&m)[N][4], __m128i (&abef)[N], __m128i (&cdgh)[N]) {
  if constexpr (g >= 4) {
    for (size_t l = 0; l < N; ++l) {
      const __m128i t = _mm_add_epi32(_mm_sha256msg1_epu32(m[l][g % 4], m[l][(g + 1) % 4]),
                                      _mm_alignr_epi8(m[l][(g + 3) % 4], m[l][(g + 2) % 4], 4));
      m[l][g % 4] = _mm_sha256msg2_epu32(t, m[l][(g + 3) % 4]);
    }
  }
  for (size_t l = 0; l < N; ++l) {
    const __m128i wk = _mm_add_epi32(m[l][g % 4], plain_k(g));
    cdgh[l] = _mm_sha256rnds2_epu32(cdgh[l], abef[l], wk);
    abef[l] = _mm_sha256rnds2_epu32(abef[l], cdgh[l], _mm_shuffle_epi32(wk, 0x0E));
  }
}

template <size_t N, int... G>
PLAIN_INLINE void plain_groups(__m128i (&m)[N][4], __m128i (&abef)[N], __m128i (&cdgh)[N],
                               std::integer_sequence<int, G...>) {
  (plain_group<N, G + 2>(m, abef, cdgh), ...);
}

// Rounds 8-63 of N messages and their digests.
template <size_t N>
__attribute__((noinline)) void plain_run(const PlainStart& s, const uint8_t* tails, uint8_t* out) {
  __m128i m[N][4], abef[N], cdgh[N];
  for (size_t l = 0; l < N; ++l) {
    // Words 8 and 9: the tail and the padding's first byte.
    uint32_t first;
    std::memcpy(&first, tails + 5 * l, 4);
    const uint64_t words8 = first | uint64_t{tails[5 * l + 4]} << 32 | uint64_t{0x80} << 40;
    m[l][0] = s.words[0];
    m[l][1] = s.words[1];
    m[l][2] = _mm_or_si128(s.words[2], _mm_shuffle_epi8(_mm_cvtsi64_si128(static_cast<long long>(words8)), s.bswap));
    m[l][3] = s.words[3];
    abef[l] = s.abef;
    cdgh[l] = s.cdgh;
  }
  plain_groups<N>(m, abef, cdgh, std::make_integer_sequence<int, 14>{});
  for (size_t l = 0; l < N; ++l) {
    const __m128i x = _mm_add_epi32(abef[l], s.iv_abef);
    const __m128i y = _mm_add_epi32(cdgh[l], s.iv_cdgh);
    const __m128i feba = _mm_shuffle_epi32(x, 0x1B);
    const __m128i dchg = _mm_shuffle_epi32(y, 0xB1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 32 * l),
                     _mm_shuffle_epi8(_mm_blend_epi16(feba, dchg, 0xF0), s.bswap));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 32 * l + 16),
                     _mm_shuffle_epi8(_mm_alignr_epi8(dchg, feba, 8), s.bswap));
  }
}

static_assert(sizeof(PlainStart) <= sizeof(PlainPrefix::bytes) && alignof(PlainStart) <= alignof(PlainPrefix));

PLAIN_INLINE void plain_start_impl(const uint32_t state8[8], const uint8_t prefix[32], PlainPrefix& out) {
  PlainStart& s = *reinterpret_cast<PlainStart*>(out.bytes);
  s.bswap = _mm_set_epi8(12, 13, 14, 15, 8, 9, 10, 11, 4, 5, 6, 7, 0, 1, 2, 3);
  plain_to_abef(state8, s.abef, s.cdgh);
  plain_to_abef(kInitialState, s.iv_abef, s.iv_cdgh);
  alignas(16) uint8_t block[64] = {};
  std::memcpy(block, prefix, 32);
  block[62] = 0x01;  // 296 bits
  block[63] = 0x28;
  for (int g = 0; g < 4; ++g)
    s.words[g] = _mm_shuffle_epi8(_mm_load_si128(reinterpret_cast<const __m128i*>(block + 16 * g)), s.bswap);
}

PLAIN_INLINE void plain_shani_37_impl(const PlainPrefix& start, const uint8_t* tails, size_t count, uint8_t* out) {
  const PlainStart& s = *reinterpret_cast<const PlainStart*>(start.bytes);
  size_t k = 0;
  for (; k + 4 <= count; k += 4) plain_run<4>(s, tails + 5 * k, out + 32 * k);
  switch (count - k) {
    case 3:
      plain_run<3>(s, tails + 5 * k, out + 32 * k);
      break;
    case 2:
      plain_run<2>(s, tails + 5 * k, out + 32 * k);
      break;
    case 1:
      plain_run<1>(s, tails + 5 * k, out + 32 * k);
      break;
    default:
      break;
  }
}

}  // namespace

}  // namespace bench

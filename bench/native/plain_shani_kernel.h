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

#include "plain_shani.h"

#define PLAIN_INLINE inline __attribute__((always_inline))

namespace bench {

namespace {

struct alignas(64) PlainConstants {
  uint32_t k[64];
};
constexpr PlainConstants kPlainK = {
    {0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
     0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
     0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
     0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
     0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
     0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
     0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
     0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2}};
constexpr uint32_t kPlainIv[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                  0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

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
  plain_to_abef(kPlainIv, s.iv_abef, s.iv_cdgh);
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

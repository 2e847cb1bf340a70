// SHA-256 with the x86 SHA extensions, as two files build it: sha256_shani.cpp for SSE4.1 and
// sha256_shani_avx512vl.cpp with AVX-512VL. sha256rnds2 does two rounds but takes several cycles
// before its result can feed the next, so four independent messages go through the rounds side by
// side; their state and schedule take 24 vector registers, which spill with SSE's 16 and fit in
// AVX-512VL's 32 (the SHA instructions still read only xmm0-15, so the rest serve as spill room
// that costs a register copy instead of a store and a load). Rounds 0-7 are the prefix state's;
// what depends only on the prefix and the tail size (words 10-15, their round constants, the first
// schedule step's shared part) is worked out once, per call or once for good in the prepared form;
// the batch around the rounds is sha256_interleaved_kernel.h's. Included by those two files only,
// after their architecture check; everything here is in an anonymous namespace, so each file gets
// its own copy built with its own flags.
#pragma once

#include <immintrin.h>

#include <bit>
#include <utility>

#include "kernels/sha256/sha256_interleaved_kernel.h"

namespace vshuffle::sha256 {

namespace {

static_assert(std::endian::native == std::endian::little);

// The round constants, aligned so that each group of four can be an operand straight from memory.
struct alignas(64) RoundConstants {
  uint32_t k[64];
};
consteval RoundConstants make_round_constants() {
  RoundConstants c{};
  for (int i = 0; i < 64; ++i) c.k[i] = detail::kRoundConstants[i];
  return c;
}
constexpr RoundConstants kK = make_round_constants();

VSHUFFLE_SHA_INLINE __m128i k4(int group) { return _mm_load_si128(reinterpret_cast<const __m128i*>(kK.k + 4 * group)); }

struct ShaNiShared {
  __m128i abef, cdgh;  // state after round 7 in the order sha256rnds2 wants
  __m128i m1;          // words 4-7
  __m128i m2_fixed;    // words 10-11 (words 8-9 come from each tail)
  __m128i m3;          // words 12-15
  __m128i kw2_fixed;   // K8..K11 + words 8-11 without the tail's part
  __m128i kw3;         // K12..K15 + words 12-15
  __m128i m4_part;     // words 16-19 before sha256msg2, less word 9's term
};
// Words 10-15 depend only on the tail size: the terminator when the tail fills words 8 and 9,
// zeros, and the length in bits.
template <size_t kTail>
VSHUFFLE_SHA_INLINE void shared_for(const PrefixState& prefix, ShaNiShared& c) {
  constexpr int kWord10 = kTail == kMaxTailSize ? static_cast<int>(0x80000000u) : 0;
  constexpr int kWord15 = static_cast<int>((kPrefixSize + kTail) * 8);
  const __m128i m0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(prefix.words));
  c.m1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(prefix.words + 4));
  c.m2_fixed = _mm_set_epi32(0, kWord10, 0, 0);
  c.m3 = _mm_set_epi32(kWord15, 0, 0, 0);
  c.kw2_fixed = _mm_add_epi32(c.m2_fixed, k4(2));
  c.kw3 = _mm_add_epi32(c.m3, k4(3));
  // Words 16-19 = msg2(msg1(M0, M1) + (W9, W10, W11, W12), M3); only W9 varies.
  c.m4_part = _mm_add_epi32(_mm_sha256msg1_epu32(m0, c.m1), _mm_set_epi32(0, 0, kWord10, 0));
  // a..h in memory order to (f, e, b, a) and (h, g, d, c), lane 0 first.
  const __m128i badc = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(prefix.state8)), 0xB1);
  const __m128i hgfe = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(prefix.state8 + 4)), 0x1B);
  c.abef = _mm_alignr_epi8(badc, hgfe, 8);
  c.cdgh = _mm_blend_epi16(hgfe, badc, 0xF0);
}

// Four rounds; afterwards abef and cdgh hold the state in the same order as before.
VSHUFFLE_SHA_INLINE void rounds4(__m128i& abef, __m128i& cdgh, __m128i wk) {
  cdgh = _mm_sha256rnds2_epu32(cdgh, abef, wk);
  abef = _mm_sha256rnds2_epu32(abef, cdgh, _mm_shuffle_epi32(wk, 0x0e));
}

// Words 4j..4j+3 from the four groups before them, kept in m[j % 4].
template <int j>
VSHUFFLE_SHA_INLINE void schedule(__m128i (&m)[4]) {
  const __m128i t =
      _mm_add_epi32(_mm_sha256msg1_epu32(m[j % 4], m[(j + 1) % 4]), _mm_alignr_epi8(m[(j + 3) % 4], m[(j + 2) % 4], 4));
  m[j % 4] = _mm_sha256msg2_epu32(t, m[(j + 3) % 4]);
}

template <size_t N, int j>
VSHUFFLE_SHA_INLINE void group(__m128i (&abef)[N], __m128i (&cdgh)[N], __m128i (&m)[N][4]) {
  for (size_t n = 0; n < N; ++n) schedule<j>(m[n]);
  for (size_t n = 0; n < N; ++n) rounds4(abef[n], cdgh[n], _mm_add_epi32(m[n][j % 4], k4(j)));
}

template <size_t N, int... J>
VSHUFFLE_SHA_INLINE void groups(__m128i (&abef)[N], __m128i (&cdgh)[N], __m128i (&m)[N][4],
                                std::integer_sequence<int, J...>) {
  (group<N, J + 5>(abef, cdgh, m), ...);
}

// Words 8 and 9 in lanes 0 and 1, zero above.
VSHUFFLE_SHA_INLINE __m128i tail_vector(uint64_t bits) {
  const __m128i swap_words = _mm_set_epi8(12, 13, 14, 15, 8, 9, 10, 11, 4, 5, 6, 7, 0, 1, 2, 3);
  return _mm_shuffle_epi8(_mm_cvtsi64_si128(static_cast<long long>(bits)), swap_words);
}

struct ShaNiRounds {
  using Shared = ShaNiShared;
  template <size_t kTail>
  static VSHUFFLE_SHA_INLINE void prepare(const PrefixState& prefix, Shared& c) {
    shared_for<kTail>(prefix, c);
  }
  template <size_t N>
  static void hash(const Shared& c, const uint64_t (&bits)[N], uint8_t* out);
};

// Out of line and independent of the tail size, so that every tail size shares one copy per N.
template <size_t N>
void ShaNiRounds::hash(const Shared& c, const uint64_t (&bits)[N], uint8_t* out) {
  const __m128i iv_abef =
      _mm_set_epi32(static_cast<int>(detail::kInitialState[0]), static_cast<int>(detail::kInitialState[1]),
                    static_cast<int>(detail::kInitialState[4]), static_cast<int>(detail::kInitialState[5]));
  const __m128i iv_cdgh =
      _mm_set_epi32(static_cast<int>(detail::kInitialState[2]), static_cast<int>(detail::kInitialState[3]),
                    static_cast<int>(detail::kInitialState[6]), static_cast<int>(detail::kInitialState[7]));
  __m128i tail_words[N], abef[N], cdgh[N], m[N][4];
  for (size_t n = 0; n < N; ++n) {
    tail_words[n] = tail_vector(bits[n]);
    abef[n] = c.abef;
    cdgh[n] = c.cdgh;
    m[n][1] = c.m1;
    m[n][2] = _mm_add_epi32(tail_words[n], c.m2_fixed);
    m[n][3] = c.m3;
  }
  for (size_t n = 0; n < N; ++n) rounds4(abef[n], cdgh[n], _mm_add_epi32(tail_words[n], c.kw2_fixed));
  for (size_t n = 0; n < N; ++n) rounds4(abef[n], cdgh[n], c.kw3);
  for (size_t n = 0; n < N; ++n)
    m[n][0] = _mm_sha256msg2_epu32(_mm_add_epi32(c.m4_part, _mm_srli_si128(tail_words[n], 4)), c.m3);
  for (size_t n = 0; n < N; ++n) rounds4(abef[n], cdgh[n], _mm_add_epi32(m[n][0], k4(4)));
  groups<N>(abef, cdgh, m, std::make_integer_sequence<int, 11>{});

  // Reversing all 16 bytes of (D, C, B, A) gives A, B, C, D each big-endian; likewise (H, G, F, E).
  const __m128i reverse = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  for (size_t n = 0; n < N; ++n) {
    const __m128i x = _mm_add_epi32(abef[n], iv_abef);
    const __m128i y = _mm_add_epi32(cdgh[n], iv_cdgh);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 32 * n), _mm_shuffle_epi8(_mm_unpackhi_epi64(y, x), reverse));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 32 * n + 16),
                     _mm_shuffle_epi8(_mm_unpacklo_epi64(y, x), reverse));
  }
}

}  // namespace
}  // namespace vshuffle::sha256

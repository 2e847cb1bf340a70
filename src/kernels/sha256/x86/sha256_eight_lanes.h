// Eight messages in the 32-bit lanes of 256-bit vectors: words 8 and 9 of each taken from its
// packed tail, and the eight digests transposed back to memory. Shared by the AVX2 and AVX-512
// kernels; in an anonymous namespace, so each gets a copy built with its own flags.
#pragma once

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "kernels/sha256/sha256_rounds.h"

namespace vshuffle::sha256 {

namespace {

constexpr size_t kEightLanes = 8;

// Lane n of w8 and w9: words 8 and 9 of the message whose bytes 32-39 are bits[n] (see tail_bits).
VSHUFFLE_SHA_INLINE void words_8_and_9(const uint64_t* bits, __m256i& w8, __m256i& w9) {
  const auto lanes = [&](size_t first) {
    return _mm256_set_epi64x(static_cast<long long>(bits[first + 3]), static_cast<long long>(bits[first + 2]),
                             static_cast<long long>(bits[first + 1]), static_cast<long long>(bits[first]));
  };
  // Each 64-bit lane becomes (word 8, word 9) of one message; then split them into two vectors.
  const __m256i swap = _mm256_set_epi8(12, 13, 14, 15, 8, 9, 10, 11, 4, 5, 6, 7, 0, 1, 2, 3, 12, 13, 14, 15, 8, 9, 10,
                                       11, 4, 5, 6, 7, 0, 1, 2, 3);
  const __m256 lo = _mm256_castsi256_ps(_mm256_shuffle_epi8(lanes(0), swap));
  const __m256 hi = _mm256_castsi256_ps(_mm256_shuffle_epi8(lanes(4), swap));
  // shuffle_ps leaves messages 0 1 4 5 | 2 3 6 7; permute4x64 puts them in order.
  w8 = _mm256_permute4x64_epi64(_mm256_castps_si256(_mm256_shuffle_ps(lo, hi, 0x88)), 0xd8);
  w9 = _mm256_permute4x64_epi64(_mm256_castps_si256(_mm256_shuffle_ps(lo, hi, 0xdd)), 0xd8);
}

// Eight digests; lane n of digest[i] is word i of message n.
VSHUFFLE_SHA_INLINE void store_transposed(const __m256i (&digest)[8], uint8_t* out) {
  const __m256i t0 = _mm256_unpacklo_epi32(digest[0], digest[1]);  // a0 b0 a1 b1 | a4 b4 a5 b5
  const __m256i t1 = _mm256_unpackhi_epi32(digest[0], digest[1]);  // a2 b2 a3 b3 | a6 b6 a7 b7
  const __m256i t2 = _mm256_unpacklo_epi32(digest[2], digest[3]);
  const __m256i t3 = _mm256_unpackhi_epi32(digest[2], digest[3]);
  const __m256i t4 = _mm256_unpacklo_epi32(digest[4], digest[5]);
  const __m256i t5 = _mm256_unpackhi_epi32(digest[4], digest[5]);
  const __m256i t6 = _mm256_unpacklo_epi32(digest[6], digest[7]);
  const __m256i t7 = _mm256_unpackhi_epi32(digest[6], digest[7]);
  const __m256i u0 = _mm256_unpacklo_epi64(t0, t2);  // a0 b0 c0 d0 | a4 b4 c4 d4
  const __m256i u1 = _mm256_unpackhi_epi64(t0, t2);  // message 1 | 5
  const __m256i u2 = _mm256_unpacklo_epi64(t1, t3);  // message 2 | 6
  const __m256i u3 = _mm256_unpackhi_epi64(t1, t3);  // message 3 | 7
  const __m256i u4 = _mm256_unpacklo_epi64(t4, t6);  // e0 f0 g0 h0 | e4 f4 g4 h4
  const __m256i u5 = _mm256_unpackhi_epi64(t4, t6);
  const __m256i u6 = _mm256_unpacklo_epi64(t5, t7);
  const __m256i u7 = _mm256_unpackhi_epi64(t5, t7);
  const __m256i swap = _mm256_set_epi8(12, 13, 14, 15, 8, 9, 10, 11, 4, 5, 6, 7, 0, 1, 2, 3, 12, 13, 14, 15, 8, 9, 10,
                                       11, 4, 5, 6, 7, 0, 1, 2, 3);
  const auto store = [&](size_t n, __m256i words) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + n * kDigestSize), _mm256_shuffle_epi8(words, swap));
  };
  store(0, _mm256_permute2x128_si256(u0, u4, 0x20));
  store(1, _mm256_permute2x128_si256(u1, u5, 0x20));
  store(2, _mm256_permute2x128_si256(u2, u6, 0x20));
  store(3, _mm256_permute2x128_si256(u3, u7, 0x20));
  store(4, _mm256_permute2x128_si256(u0, u4, 0x31));
  store(5, _mm256_permute2x128_si256(u1, u5, 0x31));
  store(6, _mm256_permute2x128_si256(u2, u6, 0x31));
  store(7, _mm256_permute2x128_si256(u3, u7, 0x31));
}

}  // namespace

}  // namespace vshuffle::sha256

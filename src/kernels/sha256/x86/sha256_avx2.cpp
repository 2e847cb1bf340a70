// SHA-256 eight messages at a time, one per 32-bit lane of AVX2 registers, for CPUs that have AVX2
// but not the SHA extensions. The rounds and the reduced schedule are PrefixedRounds's; this file
// gives them vector operations, gathers words 8 and 9 of eight tails, and transposes the result.
#include "kernels/sha256/sha256_kernels.h"

#if defined(VSHUFFLE_ARCH_X86_64)

#include <immintrin.h>

#include <bit>
#include <cstring>

#include "kernels/cpu_features.h"
#include "kernels/sha256/sha256_batch.h"
#include "kernels/sha256/sha256_common.h"

namespace vshuffle::sha256 {

namespace {

static_assert(std::endian::native == std::endian::little);

constexpr size_t kLanes = 8;

struct Avx2Ops {
  using V = __m256i;
  template <int n>
  static VSHUFFLE_SHA_INLINE V rotr(V x) {
    return _mm256_or_si256(_mm256_srli_epi32(x, n), _mm256_slli_epi32(x, 32 - n));
  }
  static VSHUFFLE_SHA_INLINE V broadcast(uint32_t x) { return _mm256_set1_epi32(static_cast<int>(x)); }
  static VSHUFFLE_SHA_INLINE V add(V a, V b) { return _mm256_add_epi32(a, b); }
  static VSHUFFLE_SHA_INLINE V bxor(V a, V b) { return _mm256_xor_si256(a, b); }
  static VSHUFFLE_SHA_INLINE V band(V a, V b) { return _mm256_and_si256(a, b); }
  static VSHUFFLE_SHA_INLINE V big_sigma0(V x) { return bxor(bxor(rotr<2>(x), rotr<13>(x)), rotr<22>(x)); }
  static VSHUFFLE_SHA_INLINE V big_sigma1(V x) { return bxor(bxor(rotr<6>(x), rotr<11>(x)), rotr<25>(x)); }
  static VSHUFFLE_SHA_INLINE V small_sigma0(V x) {
    return bxor(bxor(rotr<7>(x), rotr<18>(x)), _mm256_srli_epi32(x, 3));
  }
  static VSHUFFLE_SHA_INLINE V small_sigma1(V x) {
    return bxor(bxor(rotr<17>(x), rotr<19>(x)), _mm256_srli_epi32(x, 10));
  }
};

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

// Eight messages whose bytes 32-39 of the padded block are bits[0..7] (see tail_bits).
void hash_eight(const detail::BatchSchedule& s, const PrefixState& prefix, const uint64_t (&bits)[kLanes],
                uint8_t* out) {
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
  const __m256i w8 = _mm256_permute4x64_epi64(_mm256_castps_si256(_mm256_shuffle_ps(lo, hi, 0x88)), 0xd8);
  const __m256i w9 = _mm256_permute4x64_epi64(_mm256_castps_si256(_mm256_shuffle_ps(lo, hi, 0xdd)), 0xd8);
  __m256i digest[8];
  detail::PrefixedRounds<Avx2Ops>::run(s, prefix, w8, w9, digest);
  store_transposed(digest, out);
}

template <size_t kTail>
void hash_batch(const PrefixState& prefix, const uint8_t* tails, size_t count, uint8_t* out) {
  size_t k = 0;
  if (count >= kLanes) {
    detail::BatchSchedule s;
    detail::prepare_batch(prefix, kTail, s);
    for (; k + kLanes <= count; k += kLanes) {
      uint64_t bits[kLanes];
      pack_tails<kTail>(tails + k * kTail, bits);
      hash_eight(s, prefix, bits, out + k * kDigestSize);
    }
  }
  if (k < count) kPortableKernel.hash_prefixed(prefix, tails + k * kTail, kTail, count - k, out + k * kDigestSize);
}

constexpr BatchFn kBatchByTail[kMaxTailSize + 1] = VSHUFFLE_BATCH_BY_TAIL(hash_batch);

bool supported() noexcept { return cpu_features().avx2; }

}  // namespace

const Kernel kAvx2Kernel = {"avx2", supported, hash_by_tail<kBatchByTail>};

}  // namespace vshuffle::sha256

#endif  // VSHUFFLE_ARCH_X86_64

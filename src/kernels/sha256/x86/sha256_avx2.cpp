// SHA-256 eight messages at a time, one per 32-bit lane of AVX2 registers, for CPUs that have AVX2
// but neither the SHA extensions nor AVX-512. The rounds and the reduced schedule are
// PrefixedRounds's; this file gives them vector operations, and sha256_eight_lanes.h moves the
// messages in and the digests out.
#include "kernels/sha256/sha256_kernels.h"

#if defined(VSHUFFLE_ARCH_X86_64)

#include <immintrin.h>

#include <bit>
#include <cstring>

#include "kernels/cpu_features.h"
#include "kernels/sha256/sha256_batch.h"
#include "kernels/sha256/sha256_common.h"
#include "kernels/sha256/x86/sha256_eight_lanes.h"

namespace vshuffle::sha256 {

namespace {

static_assert(std::endian::native == std::endian::little);

constexpr size_t kLanes = kEightLanes;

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

// Eight messages whose bytes 32-39 of the padded block are bits[0..7] (see tail_bits).
void hash_eight(const detail::BatchSchedule& s, const PrefixState& prefix, const uint64_t (&bits)[kLanes],
                uint8_t* out) {
  __m256i w8, w9;
  words_8_and_9(bits, w8, w9);
  __m256i digest[8];
  detail::PrefixedRounds<Avx2Ops>::run(s, prefix, w8, w9, digest);
  store_transposed(digest, out);
}

// A rest of fewer messages than this is hashed one at a time: a padded group costs as much as a full
// one, about what two lone messages do.
constexpr size_t kMinPadded = 3;

// Every message from the schedule but a rest below kMinPadded; returns how many messages it hashed.
template <size_t kTail>
size_t hash_vectors(const detail::BatchSchedule& s, const PrefixState& prefix, const uint8_t* tails, size_t count,
                    uint8_t* out) {
  size_t k = 0;
  for (; k + kLanes <= count; k += kLanes) {
    uint64_t bits[kLanes];
    pack_tails<kTail>(tails + k * kTail, bits);
    hash_eight(s, prefix, bits, out + k * kDigestSize);
  }
  if (count - k < kMinPadded) return k;
  hash_padded<kTail, kLanes>(
      tails + k * kTail, count - k, out + k * kDigestSize,
      [&](const uint64_t(&bits)[kLanes], uint8_t* digests) { hash_eight(s, prefix, bits, digests); });
  return count;
}

template <size_t kTail>
void hash_batch(const PrefixState& prefix, const uint8_t* tails, size_t count, uint8_t* out) {
  size_t k = 0;
  if (count >= kMinPadded) {
    detail::BatchSchedule s;
    detail::prepare_batch(prefix, kTail, s);
    k = hash_vectors<kTail>(s, prefix, tails, count, out);
  }
  if (k < count) kPortableKernel.hash_prefixed(prefix, tails + k * kTail, kTail, count - k, out + k * kDigestSize);
}

template <size_t kTail>
void hash_batch_prepared(const PreparedPrefix& prepared, const uint8_t* tails, size_t count, uint8_t* out) {
  const detail::PreparedSchedule& p = detail::prepared_schedule(prepared);
  const size_t k = hash_vectors<kTail>(p.schedule, p.prefix, tails, count, out);
  if (k < count) detail::hash_prepared_portable(prepared, tails + k * kTail, count - k, out + k * kDigestSize);
}

constexpr BatchFn kBatchByTail[kMaxTailSize + 1] = VSHUFFLE_BATCH_BY_TAIL(hash_batch);
constexpr PreparedBatchFn kPreparedByTail[kMaxTailSize + 1] = VSHUFFLE_BATCH_BY_TAIL(hash_batch_prepared);

bool supported() noexcept { return cpu_features().avx2; }

}  // namespace

const Kernel kAvx2Kernel = {"avx2",
                            supported,
                            kLanes,
                            hash_by_tail<kBatchByTail>,
                            detail::prepare_schedule,
                            hash_prepared_by_tail<kPreparedByTail>};

}  // namespace vshuffle::sha256

#endif  // VSHUFFLE_ARCH_X86_64

// SHA-256 eight messages at a time, one per 32-bit lane of AVX2 registers, for CPUs that have AVX2
// but neither the SHA extensions nor AVX-512. The rounds and the reduced schedule are
// PrefixedRounds's and the batch around them sha256_lane_kernel.h's; this file gives them vector
// operations, and sha256_eight_lanes.h moves the messages in and the digests out.
#include "kernels/arch.h"

#if defined(VSHUFFLE_ARCH_X86_64)

#include <immintrin.h>

#include <bit>

#include "kernels/cpu_features.h"
#include "kernels/sha256/sha256_lane_kernel.h"
#include "kernels/sha256/x86/sha256_eight_lanes.h"

namespace vshuffle::sha256 {

namespace {

static_assert(std::endian::native == std::endian::little);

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

struct Avx2Group {
  static constexpr size_t kLanes = kEightLanes;
  // A padded group costs as much as a full one, about what two lone messages do.
  static constexpr size_t kMinPadded = 3;

  static void hash(const detail::BatchSchedule& s, const PrefixState& prefix, const uint64_t (&bits)[kLanes],
                   uint8_t* out);
};

// Out of line, as one copy for the full groups and the padded rest.
void Avx2Group::hash(const detail::BatchSchedule& s, const PrefixState& prefix, const uint64_t (&bits)[kLanes],
                     uint8_t* out) {
  __m256i w8, w9;
  words_8_and_9(bits, w8, w9);
  __m256i digest[8];
  detail::PrefixedRounds<Avx2Ops>::run(s, prefix, w8, w9, digest);
  store_transposed(digest, out);
}

bool supported() noexcept { return cpu_features().avx2; }

}  // namespace

extern const Kernel kAvx2Kernel = lane_kernel<Avx2Group>("avx2", supported);

}  // namespace vshuffle::sha256

#endif  // VSHUFFLE_ARCH_X86_64

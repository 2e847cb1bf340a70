// SHA-256 sixteen messages at a time, one per 32-bit lane of AVX-512 registers, for CPUs that have
// AVX-512 but not the SHA extensions (Intel's Xeons from Skylake-SP to Cascade Lake). Its rotate
// (vprord) and three-input logic (vpternlogd) take Σ0 and Σ1 from AVX2's eleven operations to four,
// σ0 and σ1 from nine to four, Ch and Maj from three to one; its 32 registers hold the state and the
// schedule's window without spilling. The rounds and the reduced
// schedule are PrefixedRounds's, the batch around them sha256_lane_kernel.h's. A rest of up to eight
// messages takes the same operations on 256-bit vectors (AVX-512VL), which Skylake-SP runs on three
// ports where it runs 512-bit ones on two.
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

// Several 512-bit intrinsics (rotates, shifts, unpacks) trip a false -Wuninitialized in GCC 12's
// headers; their zero-masked forms with a full mask are the same single instructions.
struct Avx512Ops {
  using V = __m512i;
  template <int n>
  static VSHUFFLE_SHA_INLINE V rotr(V x) {
    return _mm512_maskz_ror_epi32(0xffff, x, n);
  }
  static VSHUFFLE_SHA_INLINE V xor3(V a, V b, V c) { return _mm512_ternarylogic_epi32(a, b, c, 0x96); }
  static VSHUFFLE_SHA_INLINE V broadcast(uint32_t x) { return _mm512_set1_epi32(static_cast<int>(x)); }
  static VSHUFFLE_SHA_INLINE V add(V a, V b) { return _mm512_add_epi32(a, b); }
  static VSHUFFLE_SHA_INLINE V bxor(V a, V b) { return _mm512_xor_si512(a, b); }
  static VSHUFFLE_SHA_INLINE V band(V a, V b) { return _mm512_and_si512(a, b); }
  static VSHUFFLE_SHA_INLINE V choose(V e, V f, V g) { return _mm512_ternarylogic_epi32(e, f, g, 0xca); }
  static VSHUFFLE_SHA_INLINE V majority(V a, V b, V c) { return _mm512_ternarylogic_epi32(a, b, c, 0xe8); }
  static VSHUFFLE_SHA_INLINE V big_sigma0(V x) { return xor3(rotr<2>(x), rotr<13>(x), rotr<22>(x)); }
  static VSHUFFLE_SHA_INLINE V big_sigma1(V x) { return xor3(rotr<6>(x), rotr<11>(x), rotr<25>(x)); }
  static VSHUFFLE_SHA_INLINE V small_sigma0(V x) {
    return xor3(rotr<7>(x), rotr<18>(x), _mm512_maskz_srli_epi32(0xffff, x, 3));
  }
  static VSHUFFLE_SHA_INLINE V small_sigma1(V x) {
    return xor3(rotr<17>(x), rotr<19>(x), _mm512_maskz_srli_epi32(0xffff, x, 10));
  }
};

struct Avx512VlOps {
  using V = __m256i;
  template <int n>
  static VSHUFFLE_SHA_INLINE V rotr(V x) {
    return _mm256_ror_epi32(x, n);
  }
  static VSHUFFLE_SHA_INLINE V xor3(V a, V b, V c) { return _mm256_ternarylogic_epi32(a, b, c, 0x96); }
  static VSHUFFLE_SHA_INLINE V broadcast(uint32_t x) { return _mm256_set1_epi32(static_cast<int>(x)); }
  static VSHUFFLE_SHA_INLINE V add(V a, V b) { return _mm256_add_epi32(a, b); }
  static VSHUFFLE_SHA_INLINE V bxor(V a, V b) { return _mm256_xor_si256(a, b); }
  static VSHUFFLE_SHA_INLINE V band(V a, V b) { return _mm256_and_si256(a, b); }
  static VSHUFFLE_SHA_INLINE V choose(V e, V f, V g) { return _mm256_ternarylogic_epi32(e, f, g, 0xca); }
  static VSHUFFLE_SHA_INLINE V majority(V a, V b, V c) { return _mm256_ternarylogic_epi32(a, b, c, 0xe8); }
  static VSHUFFLE_SHA_INLINE V big_sigma0(V x) { return xor3(rotr<2>(x), rotr<13>(x), rotr<22>(x)); }
  static VSHUFFLE_SHA_INLINE V big_sigma1(V x) { return xor3(rotr<6>(x), rotr<11>(x), rotr<25>(x)); }
  static VSHUFFLE_SHA_INLINE V small_sigma0(V x) { return xor3(rotr<7>(x), rotr<18>(x), _mm256_srli_epi32(x, 3)); }
  static VSHUFFLE_SHA_INLINE V small_sigma1(V x) { return xor3(rotr<17>(x), rotr<19>(x), _mm256_srli_epi32(x, 10)); }
};

// Which message each lane carries: lanes k, 4 + k, 8 + k and 12 + k take messages 2k, 2k + 1,
// 8 + 2k and 9 + 2k, so that the transposition's last step leaves two whole consecutive digests in
// each register.
VSHUFFLE_SHA_INLINE __m512i lane_sources(int word) {
  return _mm512_add_epi32(_mm512_setr_epi32(0, 4, 8, 12, 2, 6, 10, 14, 16, 20, 24, 28, 18, 22, 26, 30),
                          _mm512_set1_epi32(word));
}

struct Avx512Group {
  static constexpr size_t kLanes = 16;
  // A padded vector group costs as much as a full one, and lone messages are cheaper below two.
  static constexpr size_t kMinPadded = 2;
  static constexpr size_t kNarrowLanes = kEightLanes;

  static void hash(const detail::BatchSchedule& s, const PrefixState& prefix, const uint64_t (&bits)[kLanes],
                   uint8_t* out);
  static void hash_narrow(const detail::BatchSchedule& s, const PrefixState& prefix,
                          const uint64_t (&bits)[kNarrowLanes], uint8_t* out);
};

void Avx512Group::hash(const detail::BatchSchedule& s, const PrefixState& prefix, const uint64_t (&bits)[kLanes],
                       uint8_t* out) {
  const __m512i swap = _mm512_set4_epi32(0x0c0d0e0f, 0x08090a0b, 0x04050607, 0x00010203);
  // Word 2m of lo is word 8 of message m, word 2m + 1 its word 9; likewise hi for messages 8-15.
  const __m512i lo = _mm512_shuffle_epi8(_mm512_loadu_si512(bits), swap);
  const __m512i hi = _mm512_shuffle_epi8(_mm512_loadu_si512(bits + 8), swap);
  const __m512i w8 = _mm512_permutex2var_epi32(lo, lane_sources(0), hi);
  const __m512i w9 = _mm512_permutex2var_epi32(lo, lane_sources(1), hi);
  __m512i d[8];
  detail::PrefixedRounds<Avx512Ops>::run(s, prefix, w8, w9, d);

  // Within each 128-bit quarter q of u[k] stand words a-d (u[4 + k]: e-h) of the message in lane 4q + k.
  __m512i t[8], u[8];
  for (int i = 0; i < 4; ++i) {
    t[2 * i] = _mm512_maskz_unpacklo_epi32(0xffff, d[2 * i], d[2 * i + 1]);
    t[2 * i + 1] = _mm512_maskz_unpackhi_epi32(0xffff, d[2 * i], d[2 * i + 1]);
  }
  for (int half = 0; half < 2; ++half) {
    const __m512i* h = t + 4 * half;
    u[4 * half + 0] = _mm512_maskz_unpacklo_epi64(0xff, h[0], h[2]);
    u[4 * half + 1] = _mm512_maskz_unpackhi_epi64(0xff, h[0], h[2]);
    u[4 * half + 2] = _mm512_maskz_unpacklo_epi64(0xff, h[1], h[3]);
    u[4 * half + 3] = _mm512_maskz_unpackhi_epi64(0xff, h[1], h[3]);
  }
  const __m512i first = _mm512_setr_epi64(0, 1, 8, 9, 2, 3, 10, 11);     // quarters 0 and 1: lanes k, 4 + k
  const __m512i second = _mm512_setr_epi64(4, 5, 12, 13, 6, 7, 14, 15);  // quarters 2 and 3: lanes 8 + k, 12 + k
  for (int k = 0; k < 4; ++k) {
    _mm512_storeu_si512(out + 64 * k, _mm512_shuffle_epi8(_mm512_permutex2var_epi64(u[k], first, u[4 + k]), swap));
    _mm512_storeu_si512(out + 64 * (4 + k),
                        _mm512_shuffle_epi8(_mm512_permutex2var_epi64(u[k], second, u[4 + k]), swap));
  }
}

void Avx512Group::hash_narrow(const detail::BatchSchedule& s, const PrefixState& prefix,
                              const uint64_t (&bits)[kNarrowLanes], uint8_t* out) {
  __m256i w8, w9;
  words_8_and_9(bits, w8, w9);
  __m256i digest[8];
  detail::PrefixedRounds<Avx512VlOps>::run(s, prefix, w8, w9, digest);
  store_transposed(digest, out);
}

bool supported() noexcept { return cpu_features().avx512; }

}  // namespace

extern const Kernel kAvx512Kernel = lane_kernel<Avx512Group>("avx512", supported);

}  // namespace vshuffle::sha256

#endif  // VSHUFFLE_ARCH_X86_64

// SHA-256 four messages at a time, one per 32-bit lane of a 128-bit WebAssembly vector. The rounds
// and the reduced schedule are PrefixedRounds's, the batch around them sha256_lane_kernel.h's; this
// file gives them vector operations, builds words 8 and 9 of four tails, and transposes the result.
// Only the SIMD128 build of the module has it.
#include "kernels/arch.h"

#if defined(VSHUFFLE_ARCH_WASM_SIMD128)

#include <wasm_simd128.h>

#include <bit>

#include "kernels/sha256/sha256_lane_kernel.h"

namespace vshuffle::sha256 {

namespace {

static_assert(std::endian::native == std::endian::little);

struct Simd128Ops {
  using V = v128_t;
  template <int n>
  static VSHUFFLE_SHA_INLINE V rotr(V x) {
    return wasm_v128_or(wasm_u32x4_shr(x, n), wasm_i32x4_shl(x, 32 - n));
  }
  static VSHUFFLE_SHA_INLINE V broadcast(uint32_t x) { return wasm_u32x4_splat(x); }
  static VSHUFFLE_SHA_INLINE V add(V a, V b) { return wasm_i32x4_add(a, b); }
  static VSHUFFLE_SHA_INLINE V bxor(V a, V b) { return wasm_v128_xor(a, b); }
  static VSHUFFLE_SHA_INLINE V band(V a, V b) { return wasm_v128_and(a, b); }
  static VSHUFFLE_SHA_INLINE V big_sigma0(V x) { return bxor(bxor(rotr<2>(x), rotr<13>(x)), rotr<22>(x)); }
  static VSHUFFLE_SHA_INLINE V big_sigma1(V x) { return bxor(bxor(rotr<6>(x), rotr<11>(x)), rotr<25>(x)); }
  static VSHUFFLE_SHA_INLINE V small_sigma0(V x) { return bxor(bxor(rotr<7>(x), rotr<18>(x)), wasm_u32x4_shr(x, 3)); }
  static VSHUFFLE_SHA_INLINE V small_sigma1(V x) { return bxor(bxor(rotr<17>(x), rotr<19>(x)), wasm_u32x4_shr(x, 10)); }
};

VSHUFFLE_SHA_INLINE v128_t byte_swap_words(v128_t v) {
  return wasm_i8x16_shuffle(v, v, 3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12);
}

// Four digests; lane n of digest[i] is word i of message n.
VSHUFFLE_SHA_INLINE void store_transposed(const v128_t (&digest)[8], uint8_t* out) {
  for (size_t half = 0; half < 2; ++half) {
    const v128_t* d = digest + 4 * half;
    const v128_t t0 = wasm_i32x4_shuffle(d[0], d[1], 0, 4, 1, 5);  // a0 b0 a1 b1
    const v128_t t1 = wasm_i32x4_shuffle(d[0], d[1], 2, 6, 3, 7);  // a2 b2 a3 b3
    const v128_t t2 = wasm_i32x4_shuffle(d[2], d[3], 0, 4, 1, 5);  // c0 d0 c1 d1
    const v128_t t3 = wasm_i32x4_shuffle(d[2], d[3], 2, 6, 3, 7);  // c2 d2 c3 d3
    const v128_t message[4] = {wasm_i64x2_shuffle(t0, t2, 0, 2), wasm_i64x2_shuffle(t0, t2, 1, 3),
                               wasm_i64x2_shuffle(t1, t3, 0, 2), wasm_i64x2_shuffle(t1, t3, 1, 3)};
    for (size_t n = 0; n < 4; ++n) wasm_v128_store(out + n * kDigestSize + 16 * half, byte_swap_words(message[n]));
  }
}

struct Simd128Group {
  static constexpr size_t kLanes = 4;
  // A lone message is hashed on its own; from two up a padded group costs less.
  static constexpr size_t kMinPadded = 2;

  static void hash(const detail::BatchSchedule& s, const PrefixState& prefix, const uint64_t (&bits)[kLanes],
                   uint8_t* out);
};

void Simd128Group::hash(const detail::BatchSchedule& s, const PrefixState& prefix, const uint64_t (&bits)[kLanes],
                        uint8_t* out) {
  // Each 64-bit value becomes (word 8, word 9) of one message, big-endian.
  const v128_t lo = byte_swap_words(wasm_u64x2_make(bits[0], bits[1]));
  const v128_t hi = byte_swap_words(wasm_u64x2_make(bits[2], bits[3]));
  const v128_t w8 = wasm_i32x4_shuffle(lo, hi, 0, 2, 4, 6);
  const v128_t w9 = wasm_i32x4_shuffle(lo, hi, 1, 3, 5, 7);
  v128_t digest[8];
  detail::PrefixedRounds<Simd128Ops>::run(s, prefix, w8, w9, digest);
  store_transposed(digest, out);
}

}  // namespace

// An engine that runs the module at all runs every SIMD128 instruction in it.
extern const Kernel kSimd128Kernel = lane_kernel<Simd128Group>("simd128-4way", nullptr);

}  // namespace vshuffle::sha256

#endif  // VSHUFFLE_ARCH_WASM_SIMD128

// SHA-256 four messages at a time, one per 32-bit lane of a 128-bit WebAssembly vector. The rounds
// and the reduced schedule are PrefixedRounds's; this file gives them vector operations, builds words
// 8 and 9 of four tails, and transposes the result. Only the SIMD128 build of the module has it.
#include "kernels/sha256/sha256_kernels.h"

#if defined(VSHUFFLE_ARCH_WASM_SIMD128)

#include <wasm_simd128.h>

#include <bit>

#include "kernels/sha256/sha256_batch.h"
#include "kernels/sha256/sha256_common.h"

namespace vshuffle::sha256 {

namespace {

static_assert(std::endian::native == std::endian::little);

constexpr size_t kLanes = 4;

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
    for (size_t n = 0; n < kLanes; ++n) wasm_v128_store(out + n * kDigestSize + 16 * half, byte_swap_words(message[n]));
  }
}

// Four messages whose bytes 32-39 of the padded block are bits[0..3] (see tail_bits).
void hash_four(const detail::BatchSchedule& s, const PrefixState& prefix, const uint64_t (&bits)[kLanes],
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

// A lone message is hashed on its own; from two up a padded group costs less.
constexpr size_t kMinPadded = 2;

// Every message from the schedule but a lone rest; returns how many messages it hashed.
template <size_t kTail>
size_t hash_vectors(const detail::BatchSchedule& s, const PrefixState& prefix, const uint8_t* tails, size_t count,
                    uint8_t* out) {
  size_t k = 0;
  for (; k + kLanes <= count; k += kLanes) {
    uint64_t bits[kLanes];
    pack_tails<kTail>(tails + k * kTail, bits);
    hash_four(s, prefix, bits, out + k * kDigestSize);
  }
  if (count - k < kMinPadded) return k;
  hash_padded<kTail, kLanes>(
      tails + k * kTail, count - k, out + k * kDigestSize,
      [&](const uint64_t(&bits)[kLanes], uint8_t* digests) { hash_four(s, prefix, bits, digests); });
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

}  // namespace

// An engine that runs the module at all runs every SIMD128 instruction in it.
const Kernel kSimd128Kernel = {"simd128-4way",
                               nullptr,
                               kLanes,
                               hash_by_tail<kBatchByTail>,
                               detail::prepare_schedule,
                               hash_prepared_by_tail<kPreparedByTail>};

}  // namespace vshuffle::sha256

#endif  // VSHUFFLE_ARCH_WASM_SIMD128

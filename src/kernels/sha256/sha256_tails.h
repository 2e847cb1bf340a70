// The tails of a batch as kernels take them: each message's tail packed into bytes 32-39 of its
// padded block, walks over a batch in groups, and the tables that turn a run-time tail size into a
// function specialised for it. In an anonymous namespace on purpose: each kernel file, compiled with
// its own instruction-set flags, gets a private copy, so no copy built for a wider instruction set
// can be the one the linker keeps for the others.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "kernels/sha256/sha256_rounds.h"

namespace vshuffle::sha256 {
namespace {

// Bytes 32-39 of the padded block, little-endian: the tail, then the terminator if there is room.
template <size_t kTail>
VSHUFFLE_SHA_INLINE uint64_t tail_bits(const uint8_t* tail) {
  uint64_t bits = 0;
  size_t i = 0;
  if constexpr (kTail >= 4) {
    uint32_t first;
    std::memcpy(&first, tail, 4);
    bits = first;
    i = 4;
  }
  for (; i < kTail; ++i) bits |= uint64_t{tail[i]} << (8 * i);
  if constexpr (kTail < 8) bits |= uint64_t{0x80} << (8 * kTail);
  return bits;
}

// Packs the tails of N consecutive messages.
template <size_t kTail, size_t N>
VSHUFFLE_SHA_INLINE void pack_tails(const uint8_t* tails, uint64_t (&bits)[N]) {
  for (size_t n = 0; n < N; ++n) bits[n] = tail_bits<kTail>(tails + n * kTail);
}

// Walks a batch in interleaved groups of four messages, then one group of the one to three left,
// calling `hash.template operator()<N>(first tail, first digest)` for each group of N.
template <size_t kTail, class HashGroup>
VSHUFFLE_SHA_INLINE void in_groups_of_four(const uint8_t* tails, size_t count, uint8_t* out, const HashGroup& hash) {
  size_t k = 0;
  for (; k + 4 <= count; k += 4) hash.template operator()<4>(tails + k * kTail, out + k * kDigestSize);
  switch (count - k) {
    case 3:
      hash.template operator()<3>(tails + k * kTail, out + k * kDigestSize);
      break;
    case 2:
      hash.template operator()<2>(tails + k * kTail, out + k * kDigestSize);
      break;
    case 1:
      hash.template operator()<1>(tails + k * kTail, out + k * kDigestSize);
      break;
    default:
      break;
  }
}

// `count` messages, at most kWidth, in one group of kWidth lanes whose spare lanes repeat the first:
// `group(bits, digests)` hashes kWidth messages whose bytes 32-39 are bits[0..kWidth-1].
template <size_t kTail, size_t kWidth, class Group>
VSHUFFLE_SHA_INLINE void hash_padded(const uint8_t* tails, size_t count, uint8_t* out, const Group& group) {
  uint64_t bits[kWidth];
  for (size_t n = 0; n < kWidth; ++n) bits[n] = tail_bits<kTail>(tails + (n < count ? n : 0) * kTail);
  if (count == kWidth) {
    group(bits, out);
    return;
  }
  alignas(64) uint8_t digests[kWidth * kDigestSize];
  group(bits, digests);
  std::memcpy(out, digests, count * kDigestSize);
}

using BatchFn = void (*)(const PrefixState&, const uint8_t*, size_t, uint8_t*);

// Index the table that VSHUFFLE_BATCH_BY_TAIL builds by tail size; empty batches do nothing.
template <const BatchFn (&kByTail)[kMaxTailSize + 1]>
void hash_by_tail(const PrefixState& prefix, const uint8_t* tails, size_t tail_size, size_t count,
                  uint8_t* out) noexcept {
  if (count == 0) return;
  kByTail[tail_size](prefix, tails, count, out);
}

using PreparedBatchFn = void (*)(const PreparedPrefix&, const uint8_t*, size_t, uint8_t*);

// The same for the prepared form, by the tail size it was prepared for.
template <const PreparedBatchFn (&kByTail)[kMaxTailSize + 1]>
void hash_prepared_by_tail(const PreparedPrefix& prepared, const uint8_t* tails, size_t count, uint8_t* out) noexcept {
  if (count == 0) return;
  kByTail[prepared.tail_size](prepared, tails, count, out);
}

}  // namespace
}  // namespace vshuffle::sha256

// A table of `batch<1>` .. `batch<8>`, indexed by tail size.
#define VSHUFFLE_BATCH_BY_TAIL(batch) \
  { nullptr, batch<1>, batch<2>, batch<3>, batch<4>, batch<5>, batch<6>, batch<7>, batch<8> }

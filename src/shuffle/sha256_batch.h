// Pieces every batch kernel shares: the packed tail of a message and the table that turns a run-time
// tail size into a function specialised for it. In an anonymous namespace on purpose: each kernel
// file, compiled with its own instruction-set flags, gets a private copy, so no copy built for a
// wider instruction set can be the one the linker keeps for the others.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "sha256_common.h"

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

using BatchFn = void (*)(const PrefixState&, const uint8_t*, size_t, uint8_t*);

// Index the table that VSHUFFLE_BATCH_BY_TAIL builds by tail size; empty batches do nothing.
template <const BatchFn (&kByTail)[kMaxTailSize + 1]>
void hash_by_tail(const PrefixState& prefix, const uint8_t* tails, size_t tail_size, size_t count,
                  uint8_t* out) noexcept {
  if (count == 0) return;
  kByTail[tail_size](prefix, tails, count, out);
}

}  // namespace
}  // namespace vshuffle::sha256

// A table of `batch<1>` .. `batch<8>`, indexed by tail size.
#define VSHUFFLE_BATCH_BY_TAIL(batch) \
  { nullptr, batch<1>, batch<2>, batch<3>, batch<4>, batch<5>, batch<6>, batch<7>, batch<8> }

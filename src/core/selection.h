// Balance-weighted selection of block proposers and sync-committee members: walk the active
// validators in shuffled order, draw a random value for each candidate and accept it when its
// effective balance is large enough against that value.
#pragma once

#include <cstdint>
#include <span>

#include "core/owned_buffer.h"
#include "core/result.h"

namespace vshuffle {

// Random bytes per draw: One gives values 0-255, Two (the Electra form) 0-65535.
enum class ByteCount : uint8_t { One = 1, Two = 2 };

struct SelectionArgs {
  uint32_t count;
  std::span<const uint8_t> seed;
  std::span<const uint32_t> active_indices;
  std::span<const uint16_t> effective_balance_increments;
  ByteCount byte_count;
  int64_t max_effective_balance;
  int64_t effective_balance_increment;
  uint32_t rounds;
  // Where the draw counter starts. Always 0 in real use; tests set it near 2^32 to check that the
  // counter, which the consensus rules keep in 64 bits, goes on past it instead of wrapping.
  uint64_t first_draw = 0;
};

// Selects `count` validators (with repetition) in the order they were accepted. Every argument that
// would make the selection undefined is refused with an InvalidArg error before any draw, except a
// drawn validator index outside the balance list, which is refused when it is drawn.
Result<OwnedBuffer<uint32_t>> compute_weighted_indices(const SelectionArgs& args);

}  // namespace vshuffle

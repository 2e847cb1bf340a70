// The parts of a round that the one-thread shuffle (shuffle_list.cpp) and the shared one
// (shared_rounds.cpp) both take: which round byte a step has, the pivots, the two halves of a round
// and the source digests of a run of blocks.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/shuffle_hash.h"
#include "kernels/backend.h"

namespace vshuffle::rounds {

// A vector walk may read a few bytes past the last bit it uses.
inline constexpr size_t kBitsPadding = 16;

inline uint8_t round_of(uint32_t step, uint32_t rounds, bool forwards) noexcept {
  return static_cast<uint8_t>(forwards ? step : rounds - 1 - step);
}

// The pivot of each round byte of a shuffle of n elements; rounds r and r + 256 share a round byte,
// so there are at most 256.
void hash_pivots(const sha256::PrefixState& prefix, const Backend& backend, size_t n, uint32_t rounds,
                 uint32_t pivots[256]) noexcept;

// The pairs of one half of a round: list[lo + k] and list[hi - k] for k < pairs, decided by the bit
// of position hi - k.
struct Half {
  size_t lo = 0;
  size_t hi = 0;
  size_t pairs = 0;

  size_t lowest_j() const noexcept { return hi - pairs + 1; }
  size_t top_block() const noexcept { return hi / kPositionsPerBlock; }
  size_t lowest_block() const noexcept { return lowest_j() / kPositionsPerBlock; }
  // The blocks whose digests decide its swaps; 0 when it has no pairs.
  size_t blocks() const noexcept { return pairs == 0 ? 0 : top_block() - lowest_block() + 1; }
};

// Pairs mirrored around the pivot, then those mirrored around pivot + n.
inline void halves_of(size_t pivot, size_t n, Half halves[2]) noexcept {
  halves[0] = {0, pivot, (pivot + 1) / 2};
  halves[1] = {pivot + 1, n - 1, (n - 1 - pivot) / 2};
}

// Digests of blocks first_block .. first_block + count - 1 of a round, end to end, and the padding
// a vector walk reads past them.
void hash_source_blocks(const sha256::PrefixHasher& sources, uint8_t round, size_t first_block, size_t count,
                        uint8_t* out) noexcept;

}  // namespace vshuffle::rounds

// The hash input of the shuffle and the two things read out of its digests: the pivot of a round
// and the decision bit of a position.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "kernels/sha256.h"

namespace vshuffle {

using Digest = std::array<uint8_t, sha256::kDigestSize>;

inline constexpr size_t kSeedSize = 32;
inline constexpr size_t kPositionsPerBlock = 256;

// seed (32 bytes) | round (1 byte) | position block (4 bytes, little-endian)
struct ShuffleHashInput {
  static constexpr size_t kRoundOffset = 32;
  static constexpr size_t kBlockOffset = 33;
  static constexpr size_t kRoundDigestSize = 33;
  static constexpr size_t kSize = 37;

  explicit ShuffleHashInput(const uint8_t seed[kSeedSize]) noexcept;

  void set_round(uint8_t round) noexcept { bytes[kRoundOffset] = round; }
  void set_block(uint32_t block) noexcept;

  std::array<uint8_t, kSize> bytes{};
};

// The pivot of the round in byte 32 of the input, for a list of `count` elements (count >= 1):
// the first eight digest bytes of seed || round, little-endian, modulo count.
uint64_t shuffle_pivot(const ShuffleHashInput& input, uint64_t count) noexcept;
uint64_t pivot_from_digest(const uint8_t digest[sha256::kDigestSize], uint64_t count) noexcept;

// Writes `block` into bytes 33-36 and returns the source digest of seed || round || block.
Digest shuffle_source(ShuffleHashInput& input, uint32_t block) noexcept;

// The decision bit of `position`, read from the source digest of block position / 256.
inline unsigned source_bit(const uint8_t* source, uint64_t position) noexcept {
  return (source[(position % kPositionsPerBlock) / 8] >> (position % 8)) & 1u;
}

}  // namespace vshuffle

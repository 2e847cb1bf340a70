// The messages the shuffle and the selections hash, written in one place, and the two things read
// out of the shuffle's digests: the pivot of a round and the decision bit of a position.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/arguments.h"
#include "kernels/sha256/sha256.h"

namespace vshuffle {

using Digest = std::array<uint8_t, sha256::kDigestSize>;

inline constexpr size_t kPositionsPerBlock = 256;

// Every message is the 32-byte seed and a tail; the kernels hash batches of tails behind one seed.
//   seed | round (1 byte)                                 the pivot of a round
//   seed | round | position block (4 bytes, little-endian)  the decision bits of 256 positions
//   seed | draw block (8 bytes, little-endian)              the random bytes of 32 or 16 selection draws
// An object holds the whole 37-byte message, for the general digest.
struct ShuffleHashInput {
  static constexpr size_t kRoundOffset = 32;
  static constexpr size_t kBlockOffset = 33;
  static constexpr size_t kRoundDigestSize = 33;
  static constexpr size_t kSize = 37;

  static constexpr size_t kRoundTailSize = 1;
  static constexpr size_t kSourceTailSize = 5;
  static constexpr size_t kDrawTailSize = 8;
  // Bytes 0-3 go as one word where the machine is little-endian: the kernels read them back as one,
  // and a load that byte stores (or a word store at byte 1) would have to supply waits for them to
  // drain, on the latency-bound chain of a single-index query.
  static void write_source_tail(uint8_t tail[kSourceTailSize], uint8_t round, uint32_t block) noexcept {
    const uint32_t low = round | block << 8;
    if constexpr (std::endian::native == std::endian::little) {
      std::memcpy(tail, &low, 4);
    } else {
      for (size_t i = 0; i < 4; ++i) tail[i] = static_cast<uint8_t>(low >> (8 * i));
    }
    tail[4] = static_cast<uint8_t>(block >> 24);
  }
  static void write_draw_tail(uint8_t tail[kDrawTailSize], uint64_t block) noexcept {
    for (size_t i = 0; i < 8; ++i) tail[i] = static_cast<uint8_t>(block >> (8 * i));
  }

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

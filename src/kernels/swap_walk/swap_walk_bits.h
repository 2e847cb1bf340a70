// Scalar pieces every swap walk uses for its heads and tails. They sit in an anonymous namespace on
// purpose: each walk file, compiled with its own instruction-set flags, gets a private copy, so no
// copy built for a wider instruction set can be the one the linker keeps for the others.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace vshuffle {
namespace {

// The decision bit of position bit_base + q.
inline uint32_t bit_of(const uint8_t* bits, size_t q) noexcept { return (bits[q >> 3] >> (q & 7)) & 1u; }

// The decision bits of q .. q + 15, bit t for q + t. Reads four bytes from byte q / 8.
inline uint32_t sixteen_bits(const uint8_t* bits, size_t q) noexcept {
  uint32_t word;
  std::memcpy(&word, bits + (q >> 3), sizeof(word));
  return (word >> (q & 7)) & 0xffffu;
}

// Branchless: the decision bits are random, so `if (bit) swap` mispredicts on every other pair.
inline void swap_pair(uint32_t* list, size_t i, size_t j, uint32_t bit) noexcept {
  const uint32_t mask = 0u - bit;
  const uint32_t x = (list[i] ^ list[j]) & mask;
  list[i] ^= x;
  list[j] ^= x;
}

}  // namespace
}  // namespace vshuffle

#include <cstring>

#include "swap_walk_kernels.h"

namespace vshuffle {

namespace {

// Branchless: the decision bits are random, so `if (bit) swap` mispredicts on every other pair.
inline void swap_if(uint32_t* a, uint32_t* b, uint32_t bit) noexcept {
  const uint32_t mask = 0u - bit;
  const uint32_t x = (*a ^ *b) & mask;
  *a ^= x;
  *b ^= x;
}

void walk_scalar(uint32_t* list, size_t lo, size_t hi, size_t pairs, const uint8_t* bits, size_t bit_base) noexcept {
  size_t k = 0;
  // One pair at a time until j reaches the top bit of a byte, then eight pairs per byte read.
  for (; k < pairs && ((hi - k - bit_base) & 7) != 7; ++k) {
    const size_t q = hi - k - bit_base;
    swap_if(list + lo + k, list + hi - k, (bits[q >> 3] >> (q & 7)) & 1u);
  }
  for (; k + 8 <= pairs; k += 8) {
    const uint32_t byte = bits[(hi - k - bit_base) >> 3];
    uint32_t* up = list + lo + k;
    uint32_t* down = list + hi - k;
    // Two pairs per step in 64-bit words: up[t], up[t+1] against down[-t], down[-t-1], which sit in
    // the other word in the opposite order, hence the rotation.
    for (int t = 0; t < 8; t += 2) {
      uint64_t a, b;
      std::memcpy(&a, up + t, 8);
      std::memcpy(&b, down - t - 1, 8);
      const uint64_t mask = (0u - uint64_t{(byte >> (7 - t)) & 1u}) >> 32 |
                            (0u - uint64_t{(byte >> (6 - t)) & 1u}) << 32;
      const uint64_t b_turned = b << 32 | b >> 32;
      const uint64_t x = (a ^ b_turned) & mask;
      a ^= x;
      b ^= x << 32 | x >> 32;
      std::memcpy(up + t, &a, 8);
      std::memcpy(down - t - 1, &b, 8);
    }
  }
  for (; k < pairs; ++k) {
    const size_t q = hi - k - bit_base;
    swap_if(list + lo + k, list + hi - k, (bits[q >> 3] >> (q & 7)) & 1u);
  }
}

}  // namespace

const SwapWalk kScalarWalk = {"scalar", nullptr, walk_scalar};

}  // namespace vshuffle

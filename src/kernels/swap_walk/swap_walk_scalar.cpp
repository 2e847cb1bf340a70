#include <bit>
#include <cstring>

#include "kernels/swap_walk/swap_walk_bits.h"
#include "kernels/swap_walk/swap_walk_kernels.h"

namespace vshuffle {

namespace {

constexpr bool kLittleEndian = std::endian::native == std::endian::little;

void walk_scalar(uint32_t* list, size_t lo, size_t hi, size_t pairs, const uint8_t* bits, size_t bit_base) noexcept {
  size_t k = 0;
  // One pair at a time until j reaches the top bit of a byte, then eight pairs per byte read.
  for (; k < pairs && ((hi - k - bit_base) & 7) != 7; ++k) {
    swap_pair(list, lo + k, hi - k, bit_of(bits, hi - k - bit_base));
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
      const uint64_t first = 0u - uint64_t{(byte >> (7 - t)) & 1u};
      const uint64_t second = 0u - uint64_t{(byte >> (6 - t)) & 1u};
      // up[t], at the lower address, is the low half of `a` on a little-endian machine and the high
      // half on a big-endian one (s390x).
      const uint64_t mask = kLittleEndian ? first >> 32 | second << 32 : first << 32 | second >> 32;
      const uint64_t b_turned = b << 32 | b >> 32;
      const uint64_t x = (a ^ b_turned) & mask;
      a ^= x;
      b ^= x << 32 | x >> 32;
      std::memcpy(up + t, &a, 8);
      std::memcpy(down - t - 1, &b, 8);
    }
  }
  for (; k < pairs; ++k) {
    swap_pair(list, lo + k, hi - k, bit_of(bits, hi - k - bit_base));
  }
}

}  // namespace

const SwapWalk kScalarWalk = {"scalar", nullptr, walk_scalar};

}  // namespace vshuffle

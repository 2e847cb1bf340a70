#include "swap_walk_kernels.h"

namespace vshuffle {

namespace {

// Branchless: the decision bits are random, so `if (bit) swap` mispredicts on every other pair.
void walk_scalar(uint32_t* list, size_t lo, size_t hi, size_t pairs, const uint8_t* bits, size_t bit_base) noexcept {
  for (size_t k = 0; k < pairs; ++k) {
    const size_t i = lo + k;
    const size_t j = hi - k;
    const size_t q = j - bit_base;
    const uint32_t mask = 0u - static_cast<uint32_t>((bits[q >> 3] >> (q & 7)) & 1);
    const uint32_t a = list[i];
    const uint32_t b = list[j];
    const uint32_t x = (a ^ b) & mask;
    list[i] = a ^ x;
    list[j] = b ^ x;
  }
}

}  // namespace

const SwapWalk kScalarWalk = {"scalar", nullptr, walk_scalar};

}  // namespace vshuffle

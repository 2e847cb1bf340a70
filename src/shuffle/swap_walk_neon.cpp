// The swap walk eight pairs a step, in two q-registers a side: eight elements ascending from i, the
// eight mirrored ones ending at j, one side reversed so that partners share a lane, and the eight
// decision bits of j-7..j (one contiguous byte of the bit string) tested into lane masks.
#include "swap_walk_kernels.h"

#if defined(VSHUFFLE_ARCH_ARM64)
#include <arm_neon.h>

#include <cstdint>
#include <cstring>

#include "cpu_features.h"

namespace vshuffle {

namespace {

constexpr size_t kLanes = 8;
// Keeps the ascending side's 32-byte steps within cache lines.
constexpr uintptr_t kAlignment = 32;

constexpr uint32_t kLowLaneBits[4] = {1, 2, 4, 8};
constexpr uint32_t kHighLaneBits[4] = {16, 32, 64, 128};

bool supports_neon() noexcept { return cpu_features().neon; }

uint32_t bit_of(const uint8_t* bits, size_t q) noexcept { return (bits[q >> 3] >> (q & 7)) & 1u; }

// The decision bits of q .. q + 7, bit t for q + t.
uint32_t eight_bits(const uint8_t* bits, size_t q) noexcept {
  uint16_t word;
  std::memcpy(&word, bits + (q >> 3), sizeof(word));
  return (static_cast<uint32_t>(word) >> (q & 7)) & 0xffu;
}

void swap_pair(uint32_t* list, size_t i, size_t j, uint32_t bit) noexcept {
  const uint32_t mask = 0u - bit;
  const uint32_t x = (list[i] ^ list[j]) & mask;
  list[i] ^= x;
  list[j] ^= x;
}

uint32x4_t reverse4(uint32x4_t v) noexcept {
  const uint32x4_t halves_swapped = vrev64q_u32(v);
  return vextq_u32(halves_swapped, halves_swapped, 2);
}

void walk_neon(uint32_t* list, size_t lo, size_t hi, size_t pairs, const uint8_t* bits, size_t bit_base) noexcept {
  size_t k = 0;
  size_t head = ((0 - reinterpret_cast<uintptr_t>(list + lo)) & (kAlignment - 1)) / sizeof(uint32_t);
  if (head > pairs) head = pairs;
  for (; k < head; ++k) swap_pair(list, lo + k, hi - k, bit_of(bits, hi - k - bit_base));

  const uint32x4_t low_lane_bits = vld1q_u32(kLowLaneBits);
  const uint32x4_t high_lane_bits = vld1q_u32(kHighLaneBits);
  for (; k + kLanes <= pairs; k += kLanes) {
    // Lane t of b0:b1 is position hi - k - 7 + t; its partner is lane 7 - t of a0:a1, so b0 pairs
    // with a1 reversed and b1 with a0 reversed.
    uint32_t* a_ptr = list + lo + k;
    uint32_t* b_ptr = list + hi - k - (kLanes - 1);
    const uint32x4_t a0 = vld1q_u32(a_ptr);
    const uint32x4_t a1 = vld1q_u32(a_ptr + 4);
    const uint32x4_t b0 = vld1q_u32(b_ptr);
    const uint32x4_t b1 = vld1q_u32(b_ptr + 4);
    const uint32x4_t m = vdupq_n_u32(eight_bits(bits, hi - k - (kLanes - 1) - bit_base));
    const uint32x4_t swap0 = vtstq_u32(m, low_lane_bits);
    const uint32x4_t swap1 = vtstq_u32(m, high_lane_bits);
    const uint32x4_t a1_rev = reverse4(a1);
    const uint32x4_t a0_rev = reverse4(a0);
    vst1q_u32(b_ptr, vbslq_u32(swap0, a1_rev, b0));
    vst1q_u32(b_ptr + 4, vbslq_u32(swap1, a0_rev, b1));
    vst1q_u32(a_ptr, reverse4(vbslq_u32(swap1, b1, a0_rev)));
    vst1q_u32(a_ptr + 4, reverse4(vbslq_u32(swap0, b0, a1_rev)));
  }

  for (; k < pairs; ++k) swap_pair(list, lo + k, hi - k, bit_of(bits, hi - k - bit_base));
}

}  // namespace

const SwapWalk kNeonWalk = {"neon", supports_neon, walk_neon};

}  // namespace vshuffle
#endif

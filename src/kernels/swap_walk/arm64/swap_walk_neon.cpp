// The swap walk in q-registers of four pairs: elements ascending from i, the mirrored ones ending at
// j, one side reversed (vrev64q, vextq) so that partners share a lane, and the decision bits of the
// descending positions (contiguous in the bit string) tested into lane masks for vbslq.
#include "kernels/swap_walk/swap_walk_kernels.h"

#if defined(VSHUFFLE_ARCH_ARM64)
#include <arm_neon.h>

#include <cstdint>
#include <cstring>

#include "kernels/cpu_features.h"
#include "kernels/swap_walk/swap_walk_bits.h"

namespace vshuffle {

namespace {

constexpr uint32_t kLaneBits[4] = {1, 2, 4, 8};

bool supported() noexcept { return cpu_features().neon; }

uint32x4_t reverse4(uint32x4_t v) noexcept {
  const uint32x4_t halves_swapped = vrev64q_u32(v);
  return vextq_u32(halves_swapped, halves_swapped, 2);
}

// 4 * Groups pairs: lane t of the descending run partners lane 4 * Groups - 1 - t of the ascending
// one, so descending group g meets ascending group Groups - 1 - g reversed, under decision bits
// 4g .. 4g + 3 of `m` (bit t for the descending run's lane t).
template <size_t Groups>
void swap_step(uint32_t* a_ptr, uint32_t* b_ptr, uint32_t m, uint32x4_t lane_bits) noexcept {
  uint32x4_t a[Groups];
  uint32x4_t b[Groups];
  for (size_t g = 0; g < Groups; ++g) {
    a[g] = vld1q_u32(a_ptr + 4 * g);
    b[g] = vld1q_u32(b_ptr + 4 * g);
  }
  for (size_t g = 0; g < Groups; ++g) {
    const uint32x4_t swap = vtstq_u32(vdupq_n_u32(m >> (4 * g)), lane_bits);
    const uint32x4_t a_rev = reverse4(a[Groups - 1 - g]);
    vst1q_u32(b_ptr + 4 * g, vbslq_u32(swap, a_rev, b[g]));
    vst1q_u32(a_ptr + 4 * (Groups - 1 - g), reverse4(vbslq_u32(swap, b[g], a_rev)));
  }
}

// Sixteen pairs (64 bytes a side) a step, as on x86, where that beat eight; no alignment head, which
// gained nothing there either.
void walk_neon(uint32_t* list, size_t lo, size_t hi, size_t pairs, const uint8_t* bits, size_t bit_base) noexcept {
  const uint32x4_t lane_bits = vld1q_u32(kLaneBits);
  size_t k = 0;
  for (; k + 16 <= pairs; k += 16)
    swap_step<4>(list + lo + k, list + hi - k - 15, sixteen_bits(bits, hi - k - 15 - bit_base), lane_bits);
  if (k + 8 <= pairs) {
    swap_step<2>(list + lo + k, list + hi - k - 7, sixteen_bits(bits, hi - k - 7 - bit_base), lane_bits);
    k += 8;
  }
  if (k + 4 <= pairs) {
    swap_step<1>(list + lo + k, list + hi - k - 3, sixteen_bits(bits, hi - k - 3 - bit_base), lane_bits);
    k += 4;
  }
  for (; k < pairs; ++k) swap_pair(list, lo + k, hi - k, bit_of(bits, hi - k - bit_base));
}

}  // namespace

const SwapWalk kNeonWalk = {"neon", supported, walk_neon};

}  // namespace vshuffle
#endif

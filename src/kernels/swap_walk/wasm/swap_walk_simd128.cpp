// The swap walk in 128-bit WebAssembly vectors of four pairs: elements ascending from i, the
// mirrored ones ending at j, one side reversed by a lane shuffle so that partners share a lane, and
// the decision bits of the descending positions (contiguous in the bit string) turned into lane
// masks for bitselect. Only the SIMD128 build of the module has it.
#include "kernels/swap_walk/swap_walk_kernels.h"

#if defined(VSHUFFLE_ARCH_WASM_SIMD128)
#include <wasm_simd128.h>

#include <cstdint>

#include "kernels/swap_walk/swap_walk_bits.h"

namespace vshuffle {

namespace {

v128_t reverse4(v128_t v) noexcept { return wasm_i32x4_shuffle(v, v, 3, 2, 1, 0); }

// 4 * Groups pairs: lane t of the descending run partners lane 4 * Groups - 1 - t of the ascending
// one, so descending group g meets ascending group Groups - 1 - g reversed, under decision bits
// 4g .. 4g + 3 of `m` (bit t for the descending run's lane t).
template <size_t Groups>
void swap_step(uint32_t* a_ptr, uint32_t* b_ptr, uint32_t m) noexcept {
  const v128_t lane_bits = wasm_u32x4_make(1, 2, 4, 8);
  v128_t a[Groups];
  v128_t b[Groups];
  for (size_t g = 0; g < Groups; ++g) {
    a[g] = wasm_v128_load(a_ptr + 4 * g);
    b[g] = wasm_v128_load(b_ptr + 4 * g);
  }
  for (size_t g = 0; g < Groups; ++g) {
    const v128_t swap = wasm_i32x4_ne(wasm_v128_and(wasm_u32x4_splat(m >> (4 * g)), lane_bits), wasm_i32x4_splat(0));
    const v128_t a_rev = reverse4(a[Groups - 1 - g]);
    wasm_v128_store(b_ptr + 4 * g, wasm_v128_bitselect(a_rev, b[g], swap));
    wasm_v128_store(a_ptr + 4 * (Groups - 1 - g), reverse4(wasm_v128_bitselect(b[g], a_rev, swap)));
  }
}

void walk_simd128(uint32_t* list, size_t lo, size_t hi, size_t pairs, const uint8_t* bits, size_t bit_base) noexcept {
  size_t k = 0;
  for (; k + 16 <= pairs; k += 16)
    swap_step<4>(list + lo + k, list + hi - k - 15, sixteen_bits(bits, hi - k - 15 - bit_base));
  if (k + 8 <= pairs) {
    swap_step<2>(list + lo + k, list + hi - k - 7, sixteen_bits(bits, hi - k - 7 - bit_base));
    k += 8;
  }
  if (k + 4 <= pairs) {
    swap_step<1>(list + lo + k, list + hi - k - 3, sixteen_bits(bits, hi - k - 3 - bit_base));
    k += 4;
  }
  for (; k < pairs; ++k) swap_pair(list, lo + k, hi - k, bit_of(bits, hi - k - bit_base));
}

}  // namespace

// An engine that runs the module at all runs every SIMD128 instruction in it.
const SwapWalk kSimd128Walk = {"simd128", nullptr, walk_simd128};

}  // namespace vshuffle
#endif

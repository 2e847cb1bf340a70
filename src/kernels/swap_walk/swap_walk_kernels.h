// The walk objects each instruction-set file defines, for the tables in swap_walk_registry.cpp; the
// tables list those of the target.
#pragma once

#include "kernels/arch.h"
#include "kernels/swap_walk/swap_walk.h"

namespace vshuffle {

extern const SwapWalk kScalarWalk;
#if defined(VSHUFFLE_ARCH_X86_64)
extern const SwapWalk kAvx2Walk;    // x86/swap_walk_avx2.cpp: sixteen pairs a step, eight a register
extern const SwapWalk kAvx512Walk;  // x86/swap_walk_avx512.cpp: sixteen pairs a step, one register
#endif
#if defined(VSHUFFLE_ARCH_WASM_SIMD128)
extern const SwapWalk kSimd128Walk;  // wasm/swap_walk_simd128.cpp
#endif
#if defined(VSHUFFLE_ARCH_ARM64)
extern const SwapWalk kNeonWalk;  // arm64/swap_walk_neon.cpp
#endif

}  // namespace vshuffle

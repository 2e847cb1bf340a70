// The kernel objects each instruction-set file defines, for the tables in sha256_registry.cpp. Only
// the files for the architecture being built define theirs; the tables list exactly those.
#pragma once

#include "kernels/arch.h"
#include "kernels/sha256/sha256.h"

namespace vshuffle::sha256 {

extern const Kernel kPortableKernel;
#if defined(VSHUFFLE_ARCH_X86_64)
extern const Kernel kShaNiKernel;          // x86/sha256_shani.cpp
extern const Kernel kShaNiAvx512VlKernel;  // x86/sha256_shani_avx512vl.cpp: the same, with 32 registers
extern const Kernel kAvx2Kernel;           // x86/sha256_avx2.cpp: eight messages side by side
extern const Kernel kAvx512Kernel;         // x86/sha256_avx512.cpp: sixteen messages side by side
#endif
#if defined(VSHUFFLE_ARCH_WASM_SIMD128)
extern const Kernel kSimd128Kernel;  // wasm/sha256_simd128.cpp: four messages side by side
#endif
#if defined(VSHUFFLE_ARCH_ARM64)
extern const Kernel kArmSha2Kernel;  // arm64/sha256_sha2.cpp
#endif

}  // namespace vshuffle::sha256

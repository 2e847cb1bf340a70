// The architecture a file is compiled for, as the kernel tables and the instruction-set files test
// it: each instruction-set file compiles to nothing for any other.
#pragma once

#if defined(__x86_64__) || defined(_M_X64)
#define VSHUFFLE_ARCH_X86_64 1
#elif defined(__aarch64__) || defined(_M_ARM64)
#define VSHUFFLE_ARCH_ARM64 1
#elif defined(__wasm__) && defined(__wasm_simd128__)
#define VSHUFFLE_ARCH_WASM_SIMD128 1
#endif

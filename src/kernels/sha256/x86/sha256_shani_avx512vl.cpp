// The SHA-NI kernel built with AVX-512VL: the same code as sha256_shani.cpp, with 32 vector
// registers, so four messages at a time no longer spill to the stack. The kernel itself is in
// sha256_shani_kernel.h.
#include "kernels/arch.h"

#if defined(VSHUFFLE_ARCH_X86_64)

#include "kernels/cpu_features.h"
#include "kernels/sha256/x86/sha256_shani_kernel.h"

namespace vshuffle::sha256 {

namespace {

// Registers 16-31 need AVX-512VL for their 128-bit forms and the OS saving the ZMM state.
bool supported() noexcept { return cpu_features().sha_ni && cpu_features().avx512; }

}  // namespace

extern const Kernel kShaNiAvx512VlKernel = interleaved_kernel<ShaNiRounds>("sha-ni-avx512vl", supported);

}  // namespace vshuffle::sha256

#endif  // VSHUFFLE_ARCH_X86_64

// The SHA-NI kernel built for SSE4.1, for CPUs with the SHA extensions and without AVX-512VL. The
// kernel itself is in sha256_shani_kernel.h.
#include "kernels/arch.h"

#if defined(VSHUFFLE_ARCH_X86_64)

#include "kernels/cpu_features.h"
#include "kernels/sha256/x86/sha256_shani_kernel.h"

namespace vshuffle::sha256 {

namespace {

bool supported() noexcept { return cpu_features().sha_ni; }

}  // namespace

extern const Kernel kShaNiKernel = interleaved_kernel<ShaNiRounds>("sha-ni", supported);

}  // namespace vshuffle::sha256

#endif  // VSHUFFLE_ARCH_X86_64

// The SHA-NI kernel built with AVX-512VL: the same code as sha256_shani.cpp, with 32 vector
// registers, so four messages at a time no longer spill to the stack. The kernel itself is in
// sha256_shani_kernel.h.
#include "kernels/sha256/sha256_kernels.h"

#if defined(VSHUFFLE_ARCH_X86_64)

#include "kernels/cpu_features.h"
#include "kernels/sha256/x86/sha256_shani_kernel.h"

namespace vshuffle::sha256 {

namespace {

// Registers 16-31 need AVX-512VL for their 128-bit forms and the OS saving the ZMM state.
bool supported() noexcept { return cpu_features().sha_ni && cpu_features().avx512; }

}  // namespace

// One free lane: the rounds interleave four messages for throughput, not to hide a lone one's time.
const Kernel kShaNiAvx512VlKernel = {
    "sha-ni-avx512vl", supported, 1, hash_by_tail<kBatchByTail>, prepare, hash_prepared_by_tail<kPreparedByTail>,
};

}  // namespace vshuffle::sha256

#endif  // VSHUFFLE_ARCH_X86_64

// The SHA-NI kernel built for SSE4.1, for CPUs with the SHA extensions and without AVX-512VL. The
// kernel itself is in sha256_shani_kernel.h.
#include "kernels/sha256/sha256_kernels.h"

#if defined(VSHUFFLE_ARCH_X86_64)

#include "kernels/cpu_features.h"
#include "kernels/sha256/x86/sha256_shani_kernel.h"

namespace vshuffle::sha256 {

namespace {

bool supported() noexcept { return cpu_features().sha_ni; }

}  // namespace

// One free lane: the rounds interleave four messages for throughput, not to hide a lone one's time.
const Kernel kShaNiKernel = {
    "sha-ni", supported, 1, hash_by_tail<kBatchByTail>, prepare, hash_prepared_by_tail<kPreparedByTail>,
};

}  // namespace vshuffle::sha256

#endif  // VSHUFFLE_ARCH_X86_64

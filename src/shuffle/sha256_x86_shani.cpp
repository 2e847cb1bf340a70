// Placeholder until the x86_shani kernel lands: never selected.
#include "sha256_kernels.h"
#include "sha256_common.h"

#if defined(VSHUFFLE_ARCH_X86_64)
namespace vshuffle::sha256 {
namespace {
bool never() noexcept { return false; }
void hash(const PrefixState& p, const uint8_t* tails, size_t tail_size, size_t count, uint8_t* out) noexcept {
  for (size_t k = 0; k < count; ++k) detail::finish_prefixed_portable(p, tails + k * tail_size, tail_size, out + 32 * k);
}
}  // namespace
const Kernel kShaNiKernel = {"x86_shani-placeholder", never, hash};
}  // namespace vshuffle::sha256
#endif

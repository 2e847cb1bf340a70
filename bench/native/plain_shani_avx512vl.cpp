// The plain SHA-NI kernel built with AVX-512VL: its 32 vector registers hold four messages' state
// and schedule, so this is the best the kernel's code can do on a CPU that has them.
#include "plain_shani.h"

#if defined(__x86_64__) || defined(_M_X64)

#include "plain_shani_kernel.h"

namespace bench {

void plain_shani_start_avx512vl(const uint32_t state8[8], const uint8_t prefix[32], PlainPrefix& out) {
  plain_start_impl(state8, prefix, out);
}

void plain_shani_37_avx512vl(const PlainPrefix& start, const uint8_t* tails, size_t count, uint8_t* out) {
  plain_shani_37_impl(start, tails, count, out);
}

}  // namespace bench

#endif

// Which build of the plain SHA-NI kernel this CPU runs: the AVX-512VL one where it can, since the
// yardstick must be the best the machine does.
#include "plain_shani.h"

#include "kernels/cpu_features.h"

namespace bench {

#if defined(__x86_64__) || defined(_M_X64)

namespace {

bool has_avx512vl() { return vshuffle::cpu_features().avx512; }

}  // namespace

bool plain_shani_available() { return vshuffle::cpu_features().sha_ni; }

const char* plain_shani_build() { return has_avx512vl() ? "AVX-512VL" : "SSE4.1"; }

void plain_shani_start(const uint32_t state8[8], const uint8_t prefix[32], PlainPrefix& out) {
  if (has_avx512vl())
    plain_shani_start_avx512vl(state8, prefix, out);
  else
    plain_shani_start_sse(state8, prefix, out);
}

void plain_shani_37(const PlainPrefix& start, const uint8_t* tails, size_t count, uint8_t* out) {
  if (has_avx512vl())
    plain_shani_37_avx512vl(start, tails, count, out);
  else
    plain_shani_37_sse(start, tails, count, out);
}

#else

bool plain_shani_available() { return false; }
const char* plain_shani_build() { return ""; }
void plain_shani_start(const uint32_t*, const uint8_t*, PlainPrefix&) {}
void plain_shani_37(const PlainPrefix&, const uint8_t*, size_t, uint8_t*) {}
double rounds_only_ns(size_t) { return -1; }

#endif

}  // namespace bench

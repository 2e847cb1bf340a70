// The plain SHA-NI kernel built for SSE4.1, as a CPU without AVX-512VL runs it.
#include "plain_shani.h"

#if defined(__x86_64__) || defined(_M_X64)

#include <chrono>

#include "plain_shani_kernel.h"

namespace bench {

void plain_shani_start_sse(const uint32_t state8[8], const uint8_t prefix[32], PlainPrefix& out) {
  plain_start_impl(state8, prefix, out);
}

void plain_shani_37_sse(const PlainPrefix& start, const uint8_t* tails, size_t count, uint8_t* out) {
  plain_shani_37_impl(start, tails, count, out);
}

double rounds_only_ns(size_t count) {
  // Eight independent chains, more than the instruction's latency needs to be hidden.
  __m128i a[8], c[8];
  for (int l = 0; l < 8; ++l) {
    a[l] = _mm_set1_epi32(l + 1);
    c[l] = _mm_set1_epi32(l + 7);
  }
  const __m128i wk = _mm_set1_epi32(0x5a5a5a5a);
  const auto start = std::chrono::steady_clock::now();
  for (size_t k = 0; k < count; k += 8) {
    for (int r = 0; r < 28; ++r) {
      for (int l = 0; l < 8; ++l) {
        c[l] = _mm_sha256rnds2_epu32(c[l], a[l], wk);
        std::swap(a[l], c[l]);
      }
    }
  }
  const auto elapsed = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
  __m128i x = a[0];
  for (int l = 1; l < 8; ++l) x = _mm_xor_si128(x, _mm_xor_si128(a[l], c[l]));
  volatile int sink = _mm_cvtsi128_si32(x);
  (void)sink;
  return elapsed / static_cast<double>(count);
}

}  // namespace bench

#endif

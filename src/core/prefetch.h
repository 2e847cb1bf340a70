#pragma once

// A hint to start loading a cache line that is read soon. GCC and Clang have a builtin; MSVC has
// the SSE intrinsic on x86-64 and nothing portable elsewhere, where the hint is simply left out.
#if defined(_MSC_VER) && !defined(__clang__) && defined(_M_X64)
#include <xmmintrin.h>
#endif

namespace vshuffle {

inline void prefetch(const void* address) noexcept {
#if defined(__GNUC__) || defined(__clang__)
  __builtin_prefetch(address);
#elif defined(_MSC_VER) && defined(_M_X64)
  _mm_prefetch(static_cast<const char*>(address), _MM_HINT_T0);
#else
  (void)address;
#endif
}

}  // namespace vshuffle

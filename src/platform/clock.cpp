/*
 * Reads the system's monotonic counter as nanoseconds, with 0 standing for a failed read.
 */
#include "platform/clock.h"

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <time.h>
#endif

namespace vshuffle::platform {

uint64_t monotonic_ns() noexcept {
#if defined(_WIN32)
  // Queried once, on the first call, then kept; a failed query is stored as 0, which the check
  // below catches before dividing.
  static const LONGLONG frequency = [] {
    LARGE_INTEGER f;
    return QueryPerformanceFrequency(&f) && f.QuadPart > 0 ? f.QuadPart : LONGLONG{0};
  }();
  LARGE_INTEGER now;
  if (frequency == 0 || !QueryPerformanceCounter(&now)) return 0;
  const auto ticks = static_cast<uint64_t>(now.QuadPart);
  // At 10,000,000 ticks a second, 25,000,000 ticks give 2 whole seconds plus 500,000,000 ns.
  const auto per_second = static_cast<uint64_t>(frequency);
  // In two parts, so that a counter of many days does not overflow the product.
  return ticks / per_second * 1'000'000'000 + ticks % per_second * 1'000'000'000 / per_second;
#elif defined(CLOCK_MONOTONIC)
  timespec now;
  if (clock_gettime(CLOCK_MONOTONIC, &now) != 0) return 0;
  return static_cast<uint64_t>(now.tv_sec) * 1'000'000'000 + static_cast<uint64_t>(now.tv_nsec);
#else
  return 0;
#endif
}

}  // namespace vshuffle::platform

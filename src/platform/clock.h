// A monotonic clock for short waits and for telling a stopped thread from a slow one. It asks the
// system directly (clock_gettime, QueryPerformanceCounter) rather than through std::chrono, whose
// steady_clock is the one import that would raise the C++ runtime the binaries need.
#pragma once

#include <cstdint>

namespace vshuffle::platform {

// Nanoseconds from an arbitrary start, never going back; 0 where the system has no such clock.
uint64_t monotonic_ns() noexcept;

}  // namespace vshuffle::platform

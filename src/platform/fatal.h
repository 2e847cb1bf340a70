// Internal faults, which no argument can produce, end the process with one line on stderr. A
// process-wide act like the threads and the memory calls, so it sits with them, below the kernels,
// the core and the binding, which all stop on a fault through it.
#pragma once

namespace vshuffle {

[[noreturn]] void fatal(const char* message) noexcept;

}  // namespace vshuffle

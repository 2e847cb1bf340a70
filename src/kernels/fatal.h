// Internal faults, which no argument can produce, end the process with one line on stderr. It sits
// with the kernels so that they, and everything above them, can stop on a fault without depending on
// the core.
#pragma once

namespace vshuffle {

[[noreturn]] void fatal(const char* message) noexcept;

}  // namespace vshuffle

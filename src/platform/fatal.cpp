/*
 * Writes the fault to stderr and flushes it, since abort need not.
 */
#include "platform/fatal.h"

#include <cstdio>
#include <cstdlib>

namespace vshuffle {

void fatal(const char* message) noexcept {
  std::fprintf(stderr, "validator-shuffle: fatal: %s\n", message);
  std::fflush(stderr);
  std::abort();
}

}  // namespace vshuffle

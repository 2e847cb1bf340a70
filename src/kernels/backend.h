// The pair of kernels a shuffle runs on: a SHA-256 kernel and a swap walk. Callers use the default
// (the fastest usable pair, chosen once); native tests and benchmarks pass others explicitly.
#pragma once

#include "kernels/sha256/sha256.h"
#include "kernels/swap_walk/swap_walk.h"

namespace vshuffle {

struct Backend {
  const sha256::Kernel* sha;
  const SwapWalk* walk;
};

inline Backend default_backend() noexcept { return Backend{&sha256::active_kernel(), &active_walk()}; }
inline Backend portable_backend() noexcept {
  return Backend{&sha256::kernel_registry().portable(), &swap_walk_registry().portable()};
}

}  // namespace vshuffle

// How many threads one whole-list shuffle takes, and how: a fixed rule of the list's length, its
// rounds and the threads the process allows it (VALIDATOR_SHUFFLE_THREADS, never more than the
// CPUs it may use). Nothing in it is learnt from timings, so a call's threads never depend on the
// calls before it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vshuffle {

// Walkers share each round's pairs, the calling thread among them.
struct ThreadPlan {
  uint32_t walkers = 1;

  size_t helpers() const noexcept { return walkers - 1; }
  bool shared() const noexcept { return helpers() != 0; }
};

// `threads`: the most the shuffle may run on, the caller included.
ThreadPlan plan_threads(size_t n, uint32_t rounds, size_t threads) noexcept;

// Any list, on all of them (tests and benchmarks).
ThreadPlan plan_threads_forced(size_t threads) noexcept;

}  // namespace vshuffle

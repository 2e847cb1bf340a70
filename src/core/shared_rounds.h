// One whole-list shuffle shared by the calling thread and helpers from the process's pool. In each
// round every walker takes one contiguous share of the round's pairs, so that a cache line of the
// list is touched by one core a round; a walker done early takes the far part of the largest share
// left, so a thread the system stops holds the round up by at most the piece it is walking. Each
// walker hashes the digests of what it walks, just before it walks it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "core/thread_rule.h"
#include "kernels/backend.h"

namespace vshuffle {

struct SharedOptions {
  ThreadPlan plan;
  // Helpers leave as soon as another shared shuffle runs in the process (calls on the host's
  // worker pool, beside others like them).
  bool only_when_alone = false;
  // Tests and benchmarks: more helpers than the setting; helpers that stop now and then in the
  // middle of their shares, as threads the system deschedules do.
  bool beyond_setting = false;
  bool helpers_dawdle = false;
};

// Copies `source` into `list` where it is not null, then runs the rounds on it. False, having done
// nothing, when there is no memory for the shared state: the caller then shuffles alone.
bool shuffle_shared(const uint32_t* source, std::span<uint32_t> list, const uint8_t seed[32], uint32_t rounds,
                    bool forwards, const Backend& backend, const SharedOptions& options) noexcept;

}  // namespace vshuffle

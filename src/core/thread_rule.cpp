#include "core/thread_rule.h"

#include <algorithm>

namespace vshuffle {

namespace {

// Below this a list's rounds are over before helpers pay for waking and for the list's lines moving
// between cores: measured against one thread, 4 walkers took 0.73x at 2^18, 1.07x..0.84x at 2^17
// (cold, warm helpers) and 1.1x at 2^16.
constexpr size_t kShareFrom = size_t{1} << 18;
// A shuffle of fewer element-rounds than this (a few rounds of a short list) is over in some tens of
// microseconds, about what waking parked helpers takes; from there on the copy into the result
// alone pays for them (one round of 2^20 took 0.5x of one thread's time).
constexpr uint64_t kLeastSharedWork = uint64_t{1} << 20;
// Walkers past this many per element share lines more than they share work: 8 walkers took 1.2x
// the time of 4 at 2^18, and less from 2^19 up.
constexpr size_t kElementsPerWalker = size_t{1} << 16;

}  // namespace

ThreadPlan plan_threads(size_t n, uint32_t rounds, size_t threads) noexcept {
  if (threads <= 1 || rounds == 0 || n < kShareFrom || uint64_t{n} * rounds < kLeastSharedWork) return {};
  // Every thread walks and hashes what it walks: one thread hashing the next rounds into a ring
  // ahead of the others measured no faster (4 threads, 2^22: 0.48-0.52x of the core's in-place
  // shuffle against 0.45-0.47x; at 2^20 and on 8 threads within the noise).
  return plan_threads_forced(std::min(threads, n / kElementsPerWalker));
}

ThreadPlan plan_threads_forced(size_t threads) noexcept {
  if (threads <= 1) return {};
  return {static_cast<uint32_t>(std::min<size_t>(threads, 64))};
}

}  // namespace vshuffle

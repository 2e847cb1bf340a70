#include "core/thread_rule.h"

#include <algorithm>

namespace vshuffle {

namespace {

// Below this a shuffle is over before helpers pay for waking: a parked thread takes tens of
// microseconds to run, and the rounds of a list of 2^18 take a millisecond and a half.
constexpr size_t kShareFrom = size_t{1} << 18;
// Below this the list fits a core's cache, or nearly, and one helper hashing ahead while the caller
// walks beats walkers who pass its lines between them.
constexpr size_t kWalkFrom = size_t{1} << 20;
// A shuffle of fewer element-rounds than this (a few rounds of a long list) is over in a few
// hundred microseconds: one helper at most.
constexpr uint64_t kLeastSharedWork = uint64_t{1} << 24;

}  // namespace

ThreadPlan plan_threads(size_t n, uint32_t rounds, size_t threads) noexcept {
  if (threads <= 1 || rounds == 0 || n < kShareFrom) return {};
  if (n < kWalkFrom || uint64_t{n} * rounds < kLeastSharedWork) return {1, true};
  return plan_threads_forced(threads, false);
}

ThreadPlan plan_threads_forced(size_t threads, bool hasher) noexcept {
  if (threads <= 1) return {};
  const auto walkers = static_cast<uint32_t>(std::min<size_t>(threads, 64) - (hasher ? 1 : 0));
  return {walkers, hasher};
}

}  // namespace vshuffle

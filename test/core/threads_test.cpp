// Helper threads: the caller runs beside its helpers, not before or after them, shares of work
// claimed from a counter are each done once however many helpers there are, and no helper is still
// running when the call returns.
#include "platform/threads.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

using vshuffle::platform::kHasThreads;
using vshuffle::platform::kMaxHelpers;
using vshuffle::platform::run_with_helpers;

size_t expected_helpers(size_t asked) { return kHasThreads ? std::min(asked, kMaxHelpers) : 0; }

TEST(HelperThreads, EveryClaimedShareIsDoneOnceWhateverTheNumberOfHelpers) {
  constexpr size_t kShares = 1000;
  for (const size_t helpers : {size_t{0}, size_t{1}, size_t{3}, kMaxHelpers, kMaxHelpers + 5}) {
    std::vector<std::atomic<int>> done(kShares);
    std::atomic<size_t> next{0};
    auto claim = [&] {
      for (size_t k; (k = next.fetch_add(1)) < kShares;) done[k].fetch_add(1);
    };
    EXPECT_EQ(run_with_helpers(helpers, claim, claim), expected_helpers(helpers)) << helpers << " helpers";
    for (size_t k = 0; k < kShares; ++k) ASSERT_EQ(done[k].load(), 1) << "share " << k << ", " << helpers << " helpers";
  }
}

TEST(HelperThreads, TheCallerRunsBesideItsHelpersAndTheCallOutlivesThem) {
  // Each helper waits for the caller to have run: helpers joined before the caller ran would see it
  // only at the deadline. Each then dawdles, so a call that returned without joining would find
  // them unfinished.
  std::atomic<bool> caller_ran{false};
  std::atomic<size_t> saw_caller{0}, finished{0};
  auto helper = [&] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!caller_ran.load() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    saw_caller.fetch_add(caller_ran.load() ? 1 : 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    finished.fetch_add(1);
  };
  auto caller = [&] { caller_ran.store(true); };
  const size_t started = run_with_helpers(4, helper, caller);
  EXPECT_EQ(started, expected_helpers(4));
  EXPECT_EQ(saw_caller.load(), started);
  EXPECT_EQ(finished.load(), started);
}

}  // namespace

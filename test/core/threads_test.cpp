// Helper threads from the pool: shares of work claimed from a counter are each done once however
// many helpers come, no helper is inside a crew's work once the crew has finished (also when it
// arrives late, or waits for more work), posted work reaches waiting helpers, and many crews at
// once, more than the pool has helpers, each get their work done.
#include "platform/threads.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

using vshuffle::platform::Crew;
using vshuffle::platform::HelperWork;
using vshuffle::platform::kHasThreads;
using vshuffle::platform::kMaxHelpers;
using vshuffle::platform::run_with_helpers;

TEST(HelperThreads, EveryClaimedShareIsDoneOnceWhateverTheNumberOfHelpers) {
  constexpr size_t kShares = 1000;
  for (const size_t helpers : {size_t{0}, size_t{1}, size_t{3}, kMaxHelpers, kMaxHelpers + 5}) {
    std::vector<std::atomic<int>> done(kShares);
    std::atomic<size_t> next{0};
    auto claim = [&] {
      for (size_t k; (k = next.fetch_add(1)) < kShares;) done[k].fetch_add(1);
    };
    const size_t ran = run_with_helpers(helpers, claim, claim);
    EXPECT_LE(ran, kHasThreads ? std::min(helpers, kMaxHelpers) : 0) << helpers << " helpers";
    for (size_t k = 0; k < kShares; ++k) ASSERT_EQ(done[k].load(), 1) << "share " << k << ", " << helpers << " helpers";
  }
}

// Code linked into a program, as these tests are, gets helpers too: there is no module to pin, and
// the main program is never unloaded. The caller waits for one to arrive, as no real work does.
TEST(HelperThreads, AProgramThatLinksTheCoreGetsHelpers) {
  if (!kHasThreads) GTEST_SKIP() << "no threads in this build";
  std::atomic<bool> arrived{false};
  auto helper = [&] { arrived.store(true); };
  auto caller = [&] {
    for (int k = 0; k < 10'000 && !arrived.load(); ++k) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  };
  EXPECT_GE(run_with_helpers(1, helper, caller), 1u);
  EXPECT_TRUE(arrived.load());
}

// Helpers that take a share dawdle in it; the call must wait for them, and a helper that has not
// started by the time the caller is done must never start.
TEST(HelperThreads, NoHelperIsInsideTheWorkOnceTheCallReturns) {
  for (int attempt = 0; attempt < 20; ++attempt) {
    std::atomic<bool> returned{false};
    std::atomic<int> inside_after_return{0};
    std::atomic<int> next{0};
    auto helper = [&] {
      if (next.fetch_add(1) < 2) std::this_thread::sleep_for(std::chrono::milliseconds(2));
      if (returned.load()) inside_after_return.fetch_add(1);
    };
    auto caller = [&] { next.fetch_add(1); };
    run_with_helpers(4, helper, caller);
    returned.store(true);
    // Late helpers would show up now.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(inside_after_return.load(), 0) << "attempt " << attempt;
  }
}

// Work that runs dry until the caller posts more: items are handed out one at a time, helpers that
// found none wait and are called again, and every item is done once, by whoever was there.
TEST(HelperThreads, PostedWorkReachesWaitingHelpersAndFinishEndsTheWaits) {
  struct Queue {
    std::atomic<int> posted{0};
    std::atomic<int> next{0};
    std::atomic<int> done{0};
    std::atomic<bool> finished{false};
    std::atomic<int> after_finish{0};
    bool take() {
      int k = next.load();
      while (k < posted.load())
        if (next.compare_exchange_weak(k, k + 1)) return true;
      return false;
    }
  } queue;
  auto helper = [](void* q, size_t) noexcept {
    auto& queue = *static_cast<Queue*>(q);
    if (queue.finished.load()) queue.after_finish.fetch_add(1);
    while (queue.take()) queue.done.fetch_add(1);
    return true;
  };
  constexpr int kItems = 2000;
  {
    Crew crew(3, HelperWork{helper, &queue});
    EXPECT_LE(crew.asked(), kHasThreads ? 3u : 0u);
    for (int k = 0; k < kItems; ++k) {
      queue.posted.fetch_add(1);
      crew.post();
      if (k % 7 == 0) std::this_thread::yield();
      if (k % 5 == 0 && queue.take()) queue.done.fetch_add(1);
    }
    while (queue.take()) queue.done.fetch_add(1);
    crew.finish();
    queue.finished.store(true);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_EQ(queue.done.load(), kItems);
  EXPECT_EQ(queue.after_finish.load(), 0);
}

// More crews at once than the pool holds helpers: some get none, and do their work alone.
TEST(HelperThreads, ManyCrewsAtOnceEachGetTheirWorkDone) {
  constexpr int kCallers = 24;
  constexpr size_t kShares = 500;
  std::vector<std::thread> callers;
  std::atomic<int> wrong{0};
  for (int c = 0; c < kCallers; ++c) {
    callers.emplace_back([&] {
      for (int round = 0; round < 20; ++round) {
        std::vector<std::atomic<int>> done(kShares);
        std::atomic<size_t> next{0};
        auto claim = [&] {
          for (size_t k; (k = next.fetch_add(1)) < kShares;) done[k].fetch_add(1);
        };
        run_with_helpers(3, claim, claim);
        for (size_t k = 0; k < kShares; ++k)
          if (done[k].load() != 1) wrong.fetch_add(1);
      }
    });
  }
  for (auto& t : callers) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace

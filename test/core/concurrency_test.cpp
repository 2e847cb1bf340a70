// Many shuffles at once on their own threads, the way the host's worker pool runs the asynchronous
// calls, with the first use of the kernels (the registries choose and check them then) racing from
// every thread. Built with ThreadSanitizer in CI (`bash .ci/tsan.sh`), where a data race
// fails the run; elsewhere it checks that concurrent results equal a lone thread's.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <numeric>
#include <thread>
#include <vector>

#include "core/owned_buffer.h"
#include "core/selection.h"
#include "core/shuffle_list.h"
#include "core/shuffled_index.h"
#include "kernels/backend.h"
#include "test_buffers.h"

namespace {

constexpr int kThreads = 8;

std::array<uint8_t, 32> seed_for(int t) {
  std::array<uint8_t, 32> seed{};
  for (size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<uint8_t>(t * 31 + i);
  return seed;
}

struct Outcome {
  std::vector<uint32_t> shuffled;
  uint32_t position = 0;
  std::vector<uint32_t> committee;
};

Outcome work(int t, const std::vector<uint32_t>& list, const std::vector<uint16_t>& balances) {
  const auto seed = seed_for(t % 3);
  Outcome out;
  auto shuffled = vshuffle::inner_shuffle_list(owned(list), seed, 90, t % 2 == 0);
  if (shuffled.ok()) out.shuffled = to_vector(shuffled.value());
  vshuffle::IndexShuffler single(seed.data(), static_cast<uint32_t>(list.size()), 90);
  out.position = single.get(static_cast<uint32_t>(t * 977 % list.size()));
  auto committee = vshuffle::compute_weighted_indices(
      {64, seed, list, balances, vshuffle::ByteCount::Two, 2048'000'000'000, 1'000'000'000, 90});
  if (committee.ok()) out.committee = to_vector(committee.value());
  return out;
}

TEST(Concurrency, ShufflesOnManyThreadsAtOnceMatchOneThread) {
  std::vector<uint32_t> list(40000);
  std::iota(list.begin(), list.end(), 0u);
  std::vector<uint16_t> balances(list.size());
  for (size_t i = 0; i < balances.size(); ++i) balances[i] = static_cast<uint16_t>(i % 2048);

  // Every thread waits at the gate, so the first kernel use happens on all of them together.
  std::atomic<int> waiting{kThreads};
  std::vector<Outcome> outcomes(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      waiting.fetch_sub(1);
      while (waiting.load() > 0) std::this_thread::yield();
      (void)vshuffle::default_backend();
      outcomes[t] = work(t, list, balances);
    });
  }
  for (auto& thread : threads) thread.join();

  for (int t = 0; t < kThreads; ++t) {
    const Outcome alone = work(t, list, balances);
    EXPECT_EQ(outcomes[t].shuffled, alone.shuffled) << "thread " << t;
    EXPECT_EQ(outcomes[t].position, alone.position) << "thread " << t;
    EXPECT_EQ(outcomes[t].committee, alone.committee) << "thread " << t;
    EXPECT_EQ(outcomes[t].shuffled.size(), list.size());
  }
}

// Copies of large lists, which fill fresh memory with threads of their own, made from many threads
// at once, as the asynchronous calls' copies and the selections' working sets are; and shuffled
// copies, which long lists share with helper threads.
TEST(Concurrency, LargeCopiesOnManyThreadsAtOnceEqualTheirSource) {
  std::vector<uint32_t> list((size_t{3} << 20) / sizeof(uint32_t) + 5);
  std::iota(list.begin(), list.end(), 7u);
  const auto seed = seed_for(1);
  std::vector<std::vector<vshuffle::OwnedBuffer<uint32_t>>> copies(kThreads);
  std::vector<std::vector<uint32_t>> shuffled(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int k = 0; k < 2; ++k) {
        auto copy = vshuffle::OwnedBuffer<uint32_t>::copy_of(std::span<const uint32_t>(list), "a list");
        if (copy.ok()) copies[t].push_back(std::move(copy).value());
      }
      auto copy = vshuffle::shuffled_copy(list, seed, 3, t % 2 == 0);
      if (copy.ok()) shuffled[t] = to_vector(copy.value());
    });
  }
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(copies[t].size(), 2u) << "thread " << t;
    for (const auto& copy : copies[t]) EXPECT_EQ(copy, list) << "thread " << t;
    auto alone = vshuffle::inner_shuffle_list(owned(list), seed, 3, t % 2 == 0);
    ASSERT_TRUE(alone.ok());
    EXPECT_EQ(shuffled[t], to_vector(alone.value())) << "thread " << t;
  }
}

// Shared shuffles from several threads at once, as the host's worker pool and worker threads run
// them: more crews than the pool has helpers, so that helpers move from one shuffle to the next
// and some shuffles get none; every thread count from 1 to 8, lists from a few pieces a round to
// many, helpers that stop in the middle of their shares, and shuffles that share only while alone.
TEST(Concurrency, SharedShufflesOnManyThreadsAtOnceMatchOneThread) {
  constexpr uint32_t kLengths[] = {3000, 8193, 40000};
  constexpr int kCallers = 6;
  std::vector<std::vector<uint32_t>> inputs;
  for (const uint32_t n : kLengths) {
    inputs.emplace_back(n);
    std::iota(inputs.back().begin(), inputs.back().end(), n);
  }
  const vshuffle::Backend backend = vshuffle::default_backend();
  std::atomic<int> wrong{0};
  std::vector<std::thread> callers;
  for (int c = 0; c < kCallers; ++c) {
    callers.emplace_back([&, c] {
      for (size_t threads = 1; threads <= 8; ++threads) {
        const auto& input = inputs[(c + threads) % inputs.size()];
        const auto seed = seed_for(c);
        const bool forwards = (c + threads) % 2 == 0;
        const uint32_t rounds = 10 + static_cast<uint32_t>(threads);
        std::vector<uint32_t> alone = input;
        vshuffle::shuffle_in_place(alone, seed.data(), rounds, forwards, backend);
        vshuffle::Sharing sharing;
        sharing.threads = threads;
        sharing.ignore_threshold = true;
        sharing.helpers_dawdle = c == 1;
        sharing.only_when_alone = c == 2;
        std::vector<uint32_t> copied(input.size());
        vshuffle::shuffle_into(input, copied, seed.data(), rounds, forwards, backend, sharing);
        auto in_place =
            vshuffle::inner_shuffle_list(owned(input), seed, static_cast<int32_t>(rounds), forwards, backend, sharing);
        if (copied != alone || !in_place.ok() || to_vector(in_place.value()) != alone) wrong.fetch_add(1);
      }
    });
  }
  for (auto& thread : callers) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace

#include "core/selection.h"

#include <gtest/gtest.h>

#include <array>
#include <limits>
#include <random>
#include <vector>

#include "core/shuffled_index.h"
#include "kernels/sha256/sha256.h"

namespace {

using vshuffle::ByteCount;

// The selection loop one draw at a time, every position from an IndexShuffler: the
// production code switches to a whole-list shuffle for long selections, and must not differ.
std::vector<uint32_t> reference_selection(const vshuffle::SelectionArgs& a) {
  std::vector<uint32_t> result;
  if (a.count == 0) return result;
  const auto n = static_cast<uint32_t>(a.active_indices.size());
  vshuffle::IndexShuffler record(a.seed.data(), n, a.rounds);
  const bool one = a.byte_count == ByteCount::One;
  const int64_t max_random = one ? 255 : 65535;
  const int64_t max_increments = a.max_effective_balance / a.effective_balance_increment;
  uint8_t input[40] = {};
  std::copy(a.seed.begin(), a.seed.end(), input);
  uint8_t digest[32];
  for (uint64_t i = a.first_draw; result.size() < a.count; ++i) {
    const uint32_t candidate = a.active_indices[record.get(static_cast<uint32_t>(i % n))];
    const uint32_t per_digest = one ? 32 : 16;
    if (i % per_digest == 0 || i == a.first_draw) {
      const uint64_t block = i / per_digest;
      for (int b = 0; b < 8; ++b) input[32 + b] = static_cast<uint8_t>(block >> (8 * b));
      vshuffle::sha256::sha256_digest(input, sizeof(input), digest);
    }
    const auto k = static_cast<uint32_t>(i % per_digest);
    const int64_t random_value = one ? digest[k] : digest[2 * k] | (digest[2 * k + 1] << 8);
    if (int64_t{a.effective_balance_increments[candidate]} * max_random >= max_increments * random_value)
      result.push_back(candidate);
  }
  return result;
}

TEST(Selection, LongSelectionsMatchTheDrawByDrawLoop) {
  std::mt19937 rng(12345);
  struct Case {
    uint32_t n, count, rounds;
    uint16_t balance_ceiling;
  };
  // Low balances against a ceiling of 2048 need many draws per member, which crosses the switch
  // to the whole-list shuffle; committees larger than n walk the shuffled order again. Above 255
  // rounds the whole list's round bytes wrap, and its pivots with them.
  const Case cases[] = {{1, 3, 90, 2048},   {2, 40, 10, 64},      {3, 10, 0, 2048},
                        {100, 512, 90, 64}, {1000, 512, 90, 32},  {5000, 64, 90, 2048},
                        {5000, 600, 10, 8}, {70000, 512, 90, 40}, {3000, 600, 300, 8}};
  for (const Case& c : cases) {
    for (ByteCount bytes : {ByteCount::One, ByteCount::Two}) {
      std::vector<uint32_t> active(c.n);
      std::vector<uint16_t> balances(c.n + 50);
      for (uint32_t i = 0; i < c.n; ++i) active[i] = (i * 7919u) % static_cast<uint32_t>(balances.size());
      for (auto& b : balances) b = static_cast<uint16_t>(rng() % (c.balance_ceiling + 1));
      std::array<uint8_t, 32> seed{};
      for (auto& s : seed) s = static_cast<uint8_t>(rng());
      const vshuffle::SelectionArgs args{c.count,          seed,          active,  balances, bytes,
                                         2048'000'000'000, 1'000'000'000, c.rounds};
      auto selected = vshuffle::compute_weighted_indices(args);
      ASSERT_TRUE(selected.ok()) << selected.error().reason;
      EXPECT_EQ(selected.value(), reference_selection(args)) << "n=" << c.n << " count=" << c.count;
    }
  }
}

// The consensus rules count draws in 64 bits. A selection from low balances can pass 2^32 draws; a
// 32-bit counter would then start the candidates and the random blocks over, and repeat its own
// first members.
TEST(Selection, DrawCounterGoesOnPast32Bits) {
  std::array<uint8_t, 32> seed{};
  for (size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<uint8_t>(0xa5 ^ (i * 29));
  const uint64_t near_wrap = (uint64_t{1} << 32) - 70;
  for (const uint32_t n : {3u, 1000u}) {
    std::vector<uint32_t> active(n);
    std::vector<uint16_t> balances(n);
    for (uint32_t i = 0; i < n; ++i) {
      active[i] = n - 1 - i;
      balances[i] = static_cast<uint16_t>(i % 5 == 0 ? 2048 : 700 + i % 300);
    }
    for (ByteCount bytes : {ByteCount::One, ByteCount::Two}) {
      vshuffle::SelectionArgs args{64, seed, active, balances, bytes, 2048'000'000'000, 1'000'000'000, 90};
      args.first_draw = near_wrap;
      auto selected = vshuffle::compute_weighted_indices(args);
      ASSERT_TRUE(selected.ok()) << selected.error().reason;
      EXPECT_EQ(selected.value(), reference_selection(args)) << "n=" << n;

      // Every draw accepts at the ceiling, so member j is the candidate of draw first_draw + j; past
      // 2^32 that is candidate (first_draw + j) mod n, not j - 70 mod n.
      std::vector<uint16_t> ceiling(n, 2048);
      vshuffle::SelectionArgs all_accept{140, seed, active, ceiling, bytes, 2048'000'000'000, 1'000'000'000, 0};
      all_accept.first_draw = near_wrap;
      auto members = vshuffle::compute_weighted_indices(all_accept);
      ASSERT_TRUE(members.ok());
      for (uint32_t j = 0; j < 140; ++j)
        ASSERT_EQ(members.value()[j], active[(near_wrap + j) % n]) << "n=" << n << " member " << j;
    }
  }
}

TEST(Selection, RefusesArgumentsThatWouldBreakTheLoop) {
  const std::array<uint8_t, 32> seed{};
  const std::array<uint8_t, 31> short_seed{};
  const std::vector<uint32_t> active = {0, 1, 2};
  const std::vector<uint32_t> none;
  const std::vector<uint32_t> beyond_balances = {7};
  const std::vector<uint16_t> balances = {32, 32, 32};
  const int64_t min = std::numeric_limits<int64_t>::min();
  const int64_t max = std::numeric_limits<int64_t>::max();
  struct Case {
    vshuffle::SelectionArgs args;
    const char* reason;
  };
  const Case cases[] = {
      {{1, short_seed, active, balances, ByteCount::One, 32, 1, 90}, "Shuffling seed must be 32 bytes long"},
      {{1, seed, none, balances, ByteCount::One, 32, 1, 90}, "Active indices must not be empty to select validators"},
      {{1, seed, active, balances, ByteCount::One, 32, 0, 90}, "Effective balance increment must not be 0"},
      {{1, seed, active, balances, ByteCount::One, min, -1, 90},
       "Max effective balance divided by effective balance increment overflows 64 bits"},
      {{1, seed, active, balances, ByteCount::Two, max, 1, 90},
       "Max effective balance in increments times the largest random value does not fit in 64 bits"},
      {{(1u << 24) + 1, seed, active, balances, ByteCount::One, 32, 1, 90},
       "Committee size 16777217 is above the limit of 16777216"},
      {{1, seed, active, balances, ByteCount::One, 32, 1, 65537}, "Rounds 65537 is above the limit of 65536"},
      {{1, seed, beyond_balances, balances, ByteCount::One, 32, 1, 90},
       "Active index 7 is outside the effective balance increments (3 entries)"},
  };
  for (const Case& c : cases) {
    auto result = vshuffle::compute_weighted_indices(c.args);
    ASSERT_FALSE(result.ok()) << c.reason;
    EXPECT_EQ(result.error().status, vshuffle::Status::InvalidArg);
    EXPECT_EQ(result.error().reason, c.reason);
  }
}

// Pairs of balance arguments that divide and scale in 64 bits select as the loop does, whatever
// their signs or order: a maximum below the increment accepts every draw.
TEST(Selection, EveryBalancePairThatFitsIsComputed) {
  std::array<uint8_t, 32> seed{};
  for (size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<uint8_t>(i * 11);
  std::vector<uint32_t> active(300);
  std::vector<uint16_t> balances(300);
  for (uint32_t i = 0; i < active.size(); ++i) {
    active[i] = (i * 37) % 300;
    balances[i] = static_cast<uint16_t>((i * 13) % 40);
  }
  const int64_t pairs[][2] = {{0, 1'000'000'000},
                              {1'000'000'000, 2048'000'000'000},
                              {-2048'000'000'000, 1'000'000'000},
                              {2048'000'000'000, -1'000'000'000},
                              {-2048'000'000'000, -1'000'000'000},
                              {std::numeric_limits<int64_t>::min(), 1'000'000'000'000'000},
                              {int64_t{1} << 60, int64_t{1} << 55}};
  for (const auto& pair : pairs) {
    for (ByteCount bytes : {ByteCount::One, ByteCount::Two}) {
      const vshuffle::SelectionArgs args{64, seed, active, balances, bytes, pair[0], pair[1], 90};
      auto selected = vshuffle::compute_weighted_indices(args);
      ASSERT_TRUE(selected.ok()) << pair[0] << " / " << pair[1] << ": " << selected.error().reason;
      EXPECT_EQ(selected.value(), reference_selection(args)) << pair[0] << " / " << pair[1];
    }
  }
}

TEST(Selection, CountZeroDrawsNothingEvenWithoutValidators) {
  const std::array<uint8_t, 32> seed{};
  auto result = vshuffle::compute_weighted_indices({0, seed, {}, {}, ByteCount::Two, 32, 1, 90});
  ASSERT_TRUE(result.ok());
  EXPECT_TRUE(result.value().empty());
}

}  // namespace

// Every vector walk against the scalar walk, on lists and bit strings allocated to end exactly where
// the walk's contract lets it read, so that AddressSanitizer catches any access past either end.
#include "kernels/swap_walk/swap_walk.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using vshuffle::SwapWalk;

std::vector<const SwapWalk*> vector_walks() {
  std::vector<const SwapWalk*> walks;
  for (const SwapWalk* w : vshuffle::swap_walk_registry().compiled())
    if (w != &vshuffle::swap_walk_registry().portable()) walks.push_back(w);
  return walks;
}

struct WalkCase {
  size_t lo;
  size_t pairs;
  size_t gap;  // elements strictly between the two runs
  // Where bit 0 of the string sits: 0, the lowest j rounded down to a byte, or halfway between.
  enum class Base { Zero, Middle, Lowest } base;
};

// Runs `walk` and the scalar walk on the same random list and bits and compares the whole lists.
// The list is exactly hi + 1 elements and the bits exactly as many bytes as the contract allows, both
// in their own allocations.
void expect_matches_scalar(const SwapWalk& walk, const WalkCase& c, std::mt19937_64& rng) {
  const size_t hi = c.pairs == 0 ? c.lo + c.gap : c.lo + 2 * c.pairs + c.gap - 1;
  const size_t lowest_j = hi - c.pairs + 1;
  size_t bit_base = 0;
  if (c.pairs > 0 && c.base == WalkCase::Base::Lowest) bit_base = lowest_j / 8 * 8;
  if (c.pairs > 0 && c.base == WalkCase::Base::Middle) bit_base = lowest_j / 16 * 8;
  const size_t bit_bytes = (hi - bit_base) / 8 + 1 + 8;

  auto bits = std::make_unique<uint8_t[]>(bit_bytes);
  for (size_t b = 0; b < bit_bytes; ++b) bits[b] = static_cast<uint8_t>(rng());
  auto expected = std::make_unique<uint32_t[]>(hi + 1);
  auto actual = std::make_unique<uint32_t[]>(hi + 1);
  for (size_t e = 0; e <= hi; ++e) expected[e] = actual[e] = static_cast<uint32_t>(rng());

  vshuffle::swap_walk_registry().portable().walk(expected.get(), c.lo, hi, c.pairs, bits.get(), bit_base);
  walk.walk(actual.get(), c.lo, hi, c.pairs, bits.get(), bit_base);

  size_t mismatches = 0;
  for (size_t e = 0; e <= hi && mismatches < 4; ++e) {
    if (expected[e] != actual[e]) {
      ++mismatches;
      ADD_FAILURE() << walk.name << ": element " << e << " differs (lo " << c.lo << ", hi " << hi << ", pairs "
                    << c.pairs << ", bit_base " << bit_base << ")";
    }
  }
}

class VectorWalk : public testing::TestWithParam<const SwapWalk*> {
 protected:
  void SetUp() override {
    const SwapWalk& walk = *GetParam();
    if (walk.supported != nullptr && !walk.supported()) GTEST_SKIP() << walk.name << " cannot run on this CPU";
    // A walk this CPU runs but the registry's self-check rejected is a fault, not a reason to skip.
    ASSERT_TRUE(vshuffle::swap_walk_registry().usable(walk)) << walk.name << " fails the registry's check";
  }
};

constexpr WalkCase::Base kBases[] = {WalkCase::Base::Zero, WalkCase::Base::Middle, WalkCase::Base::Lowest};

// Sixteen starts and sixteen gaps put both runs at every 4-byte offset within a 64-byte line.
TEST_P(VectorWalk, MatchesScalarForShortRunsAtEveryAlignment) {
  std::mt19937_64 rng(1);
  for (size_t pairs = 0; pairs <= 200; ++pairs)
    for (size_t lo = 0; lo < 16; ++lo)
      for (size_t gap = 0; gap < 16; ++gap)
        expect_matches_scalar(*GetParam(), {lo, pairs, gap, kBases[(pairs + lo + gap) % 3]}, rng);
}

TEST_P(VectorWalk, MatchesScalarForLongRuns) {
  std::mt19937_64 rng(2);
  // Around the shuffle's own run lengths (a chunk of 128 digests is 32768 bits) and odd sizes.
  for (size_t pairs : {255u, 256u, 257u, 1000u, 4097u, 32767u, 32768u, 40001u})
    for (size_t lo = 0; lo < 16; ++lo)
      for (size_t gap : {0u, 1u, 5u, 16u, 1023u})
        for (WalkCase::Base base : kBases) expect_matches_scalar(*GetParam(), {lo, pairs, gap, base}, rng);
}

// Swapping every pair exchanges the runs reversed, whatever the walk's lane mapping.
TEST_P(VectorWalk, AllBitsSetExchangesTheRunsReversed) {
  for (size_t pairs : {1u, 7u, 8u, 9u, 16u, 17u, 33u, 100u}) {
    const size_t lo = 3;
    const size_t hi = lo + 2 * pairs + 2;
    std::vector<uint32_t> list(hi + 1);
    for (size_t e = 0; e <= hi; ++e) list[e] = static_cast<uint32_t>(e);
    std::vector<uint8_t> bits(hi / 8 + 9, 0xff);
    GetParam()->walk(list.data(), lo, hi, pairs, bits.data(), 0);
    for (size_t k = 0; k < pairs; ++k) {
      EXPECT_EQ(list[lo + k], hi - k) << "pairs " << pairs << ", k " << k;
      EXPECT_EQ(list[hi - k], lo + k) << "pairs " << pairs << ", k " << k;
    }
    for (size_t e = lo + pairs; e < hi - pairs + 1; ++e) EXPECT_EQ(list[e], e);
  }
}

INSTANTIATE_TEST_SUITE_P(SwapWalk, VectorWalk, testing::ValuesIn(vector_walks()),
                         [](const testing::TestParamInfo<const SwapWalk*>& info) {
                           return std::string(info.param->name);
                         });
// On an architecture without vector walks the suite has no parameters.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(VectorWalk);

}  // namespace

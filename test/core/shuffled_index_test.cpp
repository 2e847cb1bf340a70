#include "core/shuffled_index.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "core/shuffle_list.h"
#include "test_buffers.h"

namespace {

using vshuffle::IndexShuffler;

std::array<uint8_t, 32> test_seed(uint8_t salt) {
  std::array<uint8_t, 32> seed{};
  for (size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<uint8_t>(i * 37 + salt);
  return seed;
}

// The whole-list shuffle puts element m at get(m): the two must agree bit for bit.
TEST(IndexShuffler, AgreesWithTheWholeListShuffle) {
  const uint32_t lengths[] = {1, 2, 3, 255, 256, 257, 511, 512, 513, 1000, 4097};
  const uint32_t round_counts[] = {1, 10, 90, 255};
  for (uint32_t n : lengths) {
    for (uint32_t rounds : round_counts) {
      const auto seed = test_seed(static_cast<uint8_t>(n + rounds));
      std::vector<uint32_t> identity(n);
      std::iota(identity.begin(), identity.end(), 0u);
      auto shuffled = vshuffle::inner_shuffle_list(owned(identity), seed, static_cast<int32_t>(rounds), true);
      ASSERT_TRUE(shuffled.ok());
      IndexShuffler record(seed.data(), n, rounds);
      for (uint32_t m = 0; m < n; ++m)
        ASSERT_EQ(shuffled.value()[record.get(m)], m) << "n=" << n << " rounds=" << rounds;
    }
  }
}

// Source digests are kept only from as many hashed queries on as a round has blocks (4 for 1000
// indices); from then on each is taken once.
TEST(IndexShuffler, KeepsSourcesOnceQueriesComeBackToThem) {
  const auto seed = test_seed(1);
  IndexShuffler record(seed.data(), 1000, 90);
  EXPECT_EQ(record.cached_pivots(), 0u);  // construction takes no digest
  const uint32_t first = record.get(123);
  EXPECT_EQ(record.cached_pivots(), 90u);
  EXPECT_EQ(record.get(123), first);  // remembered, so not a hashed query
  record.get(124);
  record.get(125);
  EXPECT_EQ(record.cached_sources(), 0u);
  EXPECT_EQ(record.remembered_answers(), 3u);
  record.get(126);  // the fourth hashed query is the first to keep its digests
  const size_t sources = record.cached_sources();
  EXPECT_GE(sources, 1u);
  EXPECT_LE(sources, 90u);
  EXPECT_EQ(record.get(126), record.get(126));
  EXPECT_EQ(record.cached_sources(), sources);  // a repeated query takes no digest
  for (uint32_t i = 0; i < 1000; ++i) record.get(i);
  EXPECT_LE(record.cached_sources(), 90u * ((1000 - 1) / 256 + 1));
  EXPECT_EQ(record.remembered_answers(), 1000u);
}

// Without the source cache a query hashes up to four rounds a call, for every position the index
// can take in them, as deep as the kernel's lanes allow: every kernel, round counts that leave
// every rest of a step, and indices on both sides of the pivots and past the count.
TEST(IndexShuffler, EveryKernelHashingAheadAgreesWithTheWholeList) {
  const uint32_t n = 3001;
  for (const vshuffle::sha256::Kernel* kernel : vshuffle::sha256::kernel_registry().compiled()) {
    if (!vshuffle::sha256::kernel_registry().usable(*kernel)) continue;
    for (uint32_t rounds : {1u, 2u, 3u, 4u, 5u, 7u, 90u}) {
      const auto seed = test_seed(static_cast<uint8_t>(rounds + 40));
      std::vector<uint32_t> identity(n);
      std::iota(identity.begin(), identity.end(), 0u);
      auto shuffled = vshuffle::inner_shuffle_list(owned(identity), seed, static_cast<int32_t>(rounds), true);
      ASSERT_TRUE(shuffled.ok());
      IndexShuffler record(seed.data(), n, rounds, *kernel);
      IndexShuffler plain(seed.data(), n, rounds, vshuffle::sha256::kernel_registry().portable());
      // Fewer queries than the 12 blocks of a round, so none of them takes the source cache.
      for (uint32_t m : {0u, 1u, 2u, 1500u, 2999u, 3000u, 777u, 2048u, 255u, 256u, 1234u}) {
        ASSERT_EQ(shuffled.value()[record.get(m)], m) << kernel->name << ", rounds " << rounds << ", index " << m;
      }
      EXPECT_EQ(record.cached_sources(), 0u) << kernel->name;
      for (uint32_t beyond : {3001u, 0xffffffffu}) EXPECT_EQ(record.get(beyond), plain.get(beyond)) << kernel->name;
    }
  }
}

// compute_shuffled_index step by step from the hash input's own routines, for round counts the
// whole-list shuffle does not take.
uint64_t step_by_step(const std::array<uint8_t, 32>& seed, uint64_t index, uint64_t n, uint32_t rounds) {
  vshuffle::ShuffleHashInput input(seed.data());
  for (uint32_t r = 0; r < rounds; ++r) {
    input.set_round(static_cast<uint8_t>(r));
    const uint64_t flip = (vshuffle::shuffle_pivot(input, n) + n - index) % n;
    const uint64_t position = std::max(index, flip);
    const vshuffle::Digest source = vshuffle::shuffle_source(input, static_cast<uint32_t>(position / 256));
    if (vshuffle::source_bit(source.data(), position)) index = flip;
  }
  return index;
}

// The first query of a record hashes its pivots along the way, a few rounds ahead of where they
// are needed; later ones find them all. Fresh records must answer right for round counts shorter
// than that lead, around 256 (where round bytes repeat), and for indices past the count.
TEST(IndexShuffler, FirstQueryOfEveryKernelAgreesStepByStep) {
  const uint32_t n = 3001;
  for (const vshuffle::sha256::Kernel* kernel : vshuffle::sha256::kernel_registry().compiled()) {
    if (!vshuffle::sha256::kernel_registry().usable(*kernel)) continue;
    for (uint32_t rounds : {1u, 2u, 3u, 4u, 90u, 255u, 256u, 257u, 300u}) {
      const auto seed = test_seed(static_cast<uint8_t>(rounds + 90));
      for (uint32_t m : {0u, 2u, 255u, 256u, 1500u, 3000u, 3001u, 0xffffffffu}) {
        IndexShuffler fresh(seed.data(), n, rounds, *kernel);
        ASSERT_EQ(fresh.get(m), step_by_step(seed, m, n, rounds))
            << kernel->name << ", rounds " << rounds << ", index " << m;
        EXPECT_EQ(fresh.cached_pivots(), std::min(rounds, 256u));
        // The pivots it left serve the next query.
        ASSERT_EQ(fresh.get(1234), step_by_step(seed, 1234, n, rounds)) << kernel->name << ", rounds " << rounds;
      }
    }
  }
}

TEST(IndexShuffler, ZeroRoundsIsTheIdentityWithEmptyCaches) {
  const auto seed = test_seed(2);
  IndexShuffler record(seed.data(), 0, 0);
  for (uint32_t i : {0u, 1u, 77u, 0xffffffffu}) EXPECT_EQ(record.get(i), i);
  EXPECT_EQ(record.cached_pivots(), 0u);
  EXPECT_EQ(record.cached_sources(), 0u);
}

// Rounds r and r + 256 share a round byte, so 512 rounds are 256 rounds applied twice.
TEST(IndexShuffler, RoundsAbove256ReuseTheRoundByte) {
  const auto seed = test_seed(3);
  IndexShuffler twice(seed.data(), 700, 512);
  IndexShuffler once(seed.data(), 700, 256);
  for (uint32_t i = 0; i < 700; i += 7) EXPECT_EQ(twice.get(i), once.get(once.get(i)));
}

TEST(IndexShuffler, IndexZeroFlipsToThePivotAboveTwoToThe31) {
  const auto seed = test_seed(4);
  const uint32_t n = 0xfffffff0u;
  IndexShuffler one_round(seed.data(), n, 1);
  const uint32_t moved = one_round.get(0);
  EXPECT_LT(moved, n);
  // Index 0 either stays or goes to the pivot; shuffling back with the inverse list is not
  // possible at this size, so check the result is the pivot whenever it moved.
  if (moved != 0) {
    vshuffle::ShuffleHashInput input(seed.data());
    input.set_round(0);
    EXPECT_EQ(moved, vshuffle::shuffle_pivot(input, n));
  }
}

TEST(IndexShuffler, IndexAtOrAboveTheCountIsDeterministic) {
  const auto seed = test_seed(5);
  IndexShuffler a(seed.data(), 100, 90);
  IndexShuffler b(seed.data(), 100, 90);
  for (uint32_t i : {100u, 101u, 5000u, 0xffffffffu}) {
    const uint32_t r = a.get(i);
    EXPECT_EQ(r, b.get(i));
    EXPECT_TRUE(r == i || r < 100u);
  }
}

// A cap far below what the queries draw makes the caches start over many times; answers must not
// change, and the memory held must stay under the cap.
TEST(IndexShuffler, CachesStayUnderTheirCapWithTheSameAnswers) {
  const auto seed = test_seed(6);
  const uint32_t n = 20000;
  std::vector<uint32_t> identity(n);
  std::iota(identity.begin(), identity.end(), 0u);
  auto shuffled = vshuffle::inner_shuffle_list(owned(identity), seed, 90, true);
  ASSERT_TRUE(shuffled.ok());
  const size_t cap = 256 << 10;
  IndexShuffler small(seed.data(), n, 90, vshuffle::sha256::active_kernel(), cap);
  for (uint32_t m = 0; m < n; m += 3) {
    ASSERT_EQ(shuffled.value()[small.get(m)], m) << m;
    ASSERT_LE(small.cache_bytes(), cap);
  }
  // Again in an order that mixes remembered and fresh indices, on the same small caches.
  for (uint32_t k = 0; k < n; ++k) {
    const uint32_t m = (k * 7919u) % n;
    ASSERT_EQ(shuffled.value()[small.get(m)], m) << m;
  }
  EXPECT_LE(small.cache_bytes(), cap);
}

// Memory follows the digests drawn, not index_count x round_count: one query over the largest index
// count with the largest round count holds a few MiB.
TEST(IndexShuffler, MemoryFollowsTheQueries) {
  const auto seed = test_seed(7);
  IndexShuffler big(seed.data(), 0xFFFFFFFFu, 65536);
  IndexShuffler reference(seed.data(), 0xFFFFFFFFu, 65536, vshuffle::sha256::active_kernel(), 0);
  const uint32_t first = big.get(0xFFFFFFFEu);
  EXPECT_EQ(first, reference.get(0xFFFFFFFEu));
  EXPECT_EQ(big.cached_pivots(), 256u);
  EXPECT_LE(big.cache_bytes(), size_t{8} << 20);
  for (uint32_t i = 0; i < 50; ++i) big.get(i * 85899345u);
  EXPECT_LE(big.cache_bytes(), IndexShuffler::kDefaultCacheBytes);
}

// Past a quarter of all indices the answers move from their table to one entry per index; answers
// given before and after the move, and repeated ones, must all still agree with the whole list.
TEST(IndexShuffler, AnswersMoveToOneEntryPerIndexWithoutChanging) {
  const auto seed = test_seed(9);
  const uint32_t n = 4099;
  std::vector<uint32_t> identity(n);
  std::iota(identity.begin(), identity.end(), 0u);
  auto shuffled = vshuffle::inner_shuffle_list(owned(identity), seed, 10, true);
  ASSERT_TRUE(shuffled.ok());
  IndexShuffler record(seed.data(), n, 10);
  for (uint32_t m = 0; m < n; m += 2) ASSERT_EQ(shuffled.value()[record.get(m)], m);
  EXPECT_GE(record.cache_bytes(), size_t{4} * n);
  const size_t sources = record.cached_sources();
  for (uint32_t m = 0; m < n; m += 2) ASSERT_EQ(shuffled.value()[record.get(m)], m);
  EXPECT_EQ(record.cached_sources(), sources);  // all remembered
  for (uint32_t m = 1; m < n; m += 2) ASSERT_EQ(shuffled.value()[record.get(m)], m);
  EXPECT_EQ(record.remembered_answers(), n);
}

}  // namespace

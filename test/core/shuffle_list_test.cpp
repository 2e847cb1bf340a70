// The whole-list shuffle on every usable pair of SHA-256 kernel and swap walk, against a reference
// that follows each index through the rounds one at a time, the way the consensus rules define it.
#include "core/shuffle_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "kernels/backend.h"
#include "kernels/sha256/sha256.h"
#include "kernels/swap_walk/swap_walk.h"
#include "platform/threads.h"
#include "test_buffers.h"

namespace {

using vshuffle::Backend;
using Seed = std::array<uint8_t, 32>;

std::vector<Backend> usable_backends() {
  std::vector<Backend> backends;
  for (const vshuffle::sha256::Kernel* sha : vshuffle::sha256::kernel_registry().compiled()) {
    if (!vshuffle::sha256::kernel_registry().usable(*sha)) continue;
    for (const vshuffle::SwapWalk* walk : vshuffle::swap_walk_registry().compiled())
      if (vshuffle::swap_walk_registry().usable(*walk)) backends.push_back(Backend{sha, walk});
  }
  return backends;
}

std::string backend_name(const Backend& b) { return std::string(b.sha->name) + "+" + b.walk->name; }

// compute_shuffled_index for every index of one list length, with each round's pivot and source
// digests hashed once (by the plain one-shot digest) instead of once per index.
class Reference {
 public:
  Reference(const Seed& seed, uint32_t count, uint32_t max_rounds) : count_(count) {
    const uint32_t blocks = (count + 255) / 256;
    for (uint32_t r = 0; r < max_rounds && count > 0; ++r) {
      std::vector<uint8_t> message(seed.begin(), seed.end());
      message.push_back(static_cast<uint8_t>(r));
      uint8_t digest[32];
      vshuffle::sha256::sha256_digest(message.data(), message.size(), digest);
      uint64_t pivot = 0;
      for (int b = 7; b >= 0; --b) pivot = pivot << 8 | digest[b];
      pivots_.push_back(pivot % count);
      message.resize(37);
      std::vector<uint8_t> sources(size_t{blocks} * 32);
      for (uint32_t block = 0; block < blocks; ++block) {
        for (int b = 0; b < 4; ++b) message[33 + b] = static_cast<uint8_t>(block >> (8 * b));
        vshuffle::sha256::sha256_digest(message.data(), message.size(), sources.data() + size_t{block} * 32);
      }
      sources_.push_back(std::move(sources));
    }
  }

  uint32_t shuffled_index(uint32_t index, uint32_t rounds) const {
    for (uint32_t r = 0; r < rounds; ++r) {
      const uint64_t flip = (pivots_[r] + count_ - index) % count_;
      const uint64_t position = std::max<uint64_t>(index, flip);
      const uint8_t* source = sources_[r].data() + position / 256 * 32;
      const unsigned bit = (source[(position % 256) / 8] >> (position % 8)) & 1;
      if (bit) index = static_cast<uint32_t>(flip);
    }
    return index;
  }

  // Backwards: result[k] = input[csi(k)]. Forwards, its inverse: result[csi(m)] = input[m].
  std::vector<uint32_t> shuffle(const std::vector<uint32_t>& input, uint32_t rounds, bool forwards) const {
    std::vector<uint32_t> result(input.size());
    for (uint32_t k = 0; k < count_; ++k) {
      const uint32_t moved = shuffled_index(k, rounds);
      if (forwards)
        result[moved] = input[k];
      else
        result[k] = input[moved];
    }
    return result;
  }

 private:
  uint32_t count_;
  std::vector<uint64_t> pivots_;
  std::vector<std::vector<uint8_t>> sources_;
};

std::vector<uint32_t> distinct_values(uint32_t count, uint32_t salt) {
  std::vector<uint32_t> values(count);
  for (uint32_t m = 0; m < count; ++m) values[m] = m * 2654435761u ^ salt;
  return values;
}

std::vector<uint32_t> run_shuffle(const std::vector<uint32_t>& input, const Seed& seed, uint32_t rounds, bool forwards,
                                  const Backend& backend) {
  auto result = vshuffle::inner_shuffle_list(owned(input), seed, static_cast<int32_t>(rounds), forwards, backend);
  if (!result.ok()) {
    ADD_FAILURE() << backend_name(backend) << ": " << result.error().reason;
    return {};
  }
  return to_vector(result.value());
}

// Every usable backend gives the reference's answer in both directions.
void expect_all_backends_match(const Reference& reference, const std::vector<uint32_t>& input, const Seed& seed,
                               uint32_t rounds, const std::vector<Backend>& backends) {
  for (const bool forwards : {true, false}) {
    const std::vector<uint32_t> expected = reference.shuffle(input, rounds, forwards);
    for (const Backend& backend : backends) {
      EXPECT_EQ(run_shuffle(input, seed, rounds, forwards, backend), expected)
          << backend_name(backend) << ", length " << input.size() << ", rounds " << rounds
          << (forwards ? ", forwards" : ", backwards");
    }
  }
}

Seed make_seed(uint64_t salt) {
  Seed seed{};
  if (salt == 0) return seed;
  std::mt19937_64 rng(salt);
  for (auto& b : seed) b = static_cast<uint8_t>(rng());
  return seed;
}

// Lengths around every pivot position and block edge a short list has; rounds and seeds rotate.
TEST(ShuffleList, EveryLengthUpTo1100MatchesReference) {
  const auto backends = usable_backends();
  const Seed seeds[] = {make_seed(0), make_seed(1), make_seed(2)};
  constexpr uint32_t kRounds[] = {1, 10, 90};
  for (uint32_t n = 0; n <= 1100; ++n) {
    const Seed& seed = seeds[(n / 3) % 3];
    const uint32_t rounds = kRounds[n % 3];
    expect_all_backends_match(Reference(seed, n, rounds), distinct_values(n, n), seed, rounds, backends);
    if (HasFailure()) return;
  }
}

// Each round count on one backend in turn: every backend still meets dozens of round counts per
// length, and the whole product would only repeat the hashing the kernels' own tests cover.
TEST(ShuffleList, EveryRoundCountMatchesReference) {
  const auto backends = usable_backends();
  const Seed seed = make_seed(3);
  for (uint32_t n : {2u, 3u, 300u}) {
    const Reference reference(seed, n, 255);
    const auto input = distinct_values(n, 7);
    for (uint32_t rounds = 0; rounds <= 255; ++rounds) {
      expect_all_backends_match(reference, input, seed, rounds, {backends[(rounds + n) % backends.size()]});
      if (HasFailure()) return;
    }
  }
}

// Several chunks of source digests per half, and halves of every parity.
TEST(ShuffleList, LongerListsMatchReference) {
  const auto backends = usable_backends();
  std::mt19937_64 rng(4);
  std::vector<uint32_t> lengths = {32768 + 1, 65536 + 257};
  for (int i = 0; i < 3; ++i) lengths.push_back(1101 + static_cast<uint32_t>(rng() % 70000));
  for (uint32_t n : lengths) {
    const Seed seed = make_seed(rng());
    expect_all_backends_match(Reference(seed, n, 90), distinct_values(n, 11), seed, 90, backends);
  }
}

// A shuffle shared with helper threads gives the reference's answer, whatever the number of
// threads and whoever walks which piece: lists short enough that a unit is a few blocks and a round
// a few units, the halves' edges within a share, and the lengths around the size from which
// shuffles are shared on their own. Each case runs in place (the asynchronous calls) and as a copy
// (the synchronous ones, the copy shared too), and with helpers that stop in the middle of their
// shares, whose far parts the others take, or that are found late and leave.
TEST(ShuffleList, SharedShufflesMatchReference) {
  const vshuffle::Backend backend = vshuffle::default_backend();
  struct Case {
    uint32_t n;
    uint32_t rounds;
  };
  const Case cases[] = {{2, 3},           {257, 90},           {4097, 90},          {20000, 1},
                        {65536 + 17, 90}, {(1u << 18) + 1, 3}, {(1u << 19) - 1, 2}, {(1u << 19) + 257, 4}};
  std::mt19937_64 rng(6);
  for (const Case& c : cases) {
    const Seed seed = make_seed(rng());
    const Reference reference(seed, c.n, c.rounds);
    const auto input = distinct_values(c.n, 17);
    for (const bool forwards : {true, false}) {
      const std::vector<uint32_t> expected = reference.shuffle(input, c.rounds, forwards);
      for (const size_t threads : {2, 3, 8}) {
        for (const bool dawdle : {false, true}) {
          vshuffle::Sharing sharing;
          sharing.threads = threads;
          sharing.ignore_threshold = true;
          sharing.helpers_dawdle = dawdle;
          const std::string what = "length " + std::to_string(c.n) + ", rounds " + std::to_string(c.rounds) +
                                   (forwards ? ", forwards, " : ", backwards, ") + std::to_string(threads) +
                                   " threads" + (dawdle ? ", dawdling helpers" : "");
          auto in_place = vshuffle::inner_shuffle_list(owned(input), seed, static_cast<int32_t>(c.rounds), forwards,
                                                       backend, sharing);
          ASSERT_TRUE(in_place.ok()) << in_place.error().reason;
          EXPECT_EQ(to_vector(in_place.value()), expected) << "in place, " << what;
          auto copy = vshuffle::shuffled_copy(input, seed, static_cast<int32_t>(c.rounds), forwards, backend, sharing);
          ASSERT_TRUE(copy.ok()) << copy.error().reason;
          EXPECT_EQ(to_vector(copy.value()), expected) << "copy, " << what;
          if (HasFailure()) return;
        }
      }
    }
  }
}

// Selections hand the whole-list shuffle up to 65536 rounds; round bytes repeat past 256, and a
// shared shuffle must plan and hash every one of them as one thread does. The long list takes the
// sharing a selection gets by default.
TEST(ShuffleList, SharedShufflesOfMoreThan256RoundsMatchOneThread) {
  const vshuffle::Backend backend = vshuffle::default_backend();
  struct Case {
    uint32_t n;
    uint32_t rounds;
    bool forced;
  };
  const Case cases[] = {{4097, 257, true}, {4097, 513, true}, {300, 65536, true}, {1u << 18, 257, false}};
  const Seed seed = make_seed(8);
  for (const Case& c : cases) {
    const auto input = distinct_values(c.n, 19);
    for (const bool forwards : {true, false}) {
      std::vector<uint32_t> alone = input;
      vshuffle::shuffle_in_place(alone, seed.data(), c.rounds, forwards, backend);
      if (c.rounds == 257) {
        EXPECT_EQ(alone, Reference(seed, c.n, c.rounds).shuffle(input, c.rounds, forwards)) << "length " << c.n;
      }
      vshuffle::Sharing sharing;
      sharing.threads = 4;
      sharing.ignore_threshold = c.forced;
      std::vector<uint32_t> copied(input.size());
      vshuffle::shuffle_into(input, copied, seed.data(), c.rounds, forwards, backend, sharing);
      EXPECT_EQ(copied, alone) << "length " << c.n << ", rounds " << c.rounds
                               << (forwards ? ", forwards" : ", backwards");
      if (HasFailure()) return;
    }
  }
}

// Which shuffles are shared on their own, and on how many threads: none below the size where
// helpers pay, nor for a few rounds of a short list; then every thread walks, no more of them than
// the list has room for, and never more than the setting allows.
TEST(ShuffleList, ShufflesAskForHelpersByAFixedRule) {
  struct Case {
    uint32_t n;
    uint32_t rounds;
    size_t threads;
    size_t helpers;
  };
  const Case cases[] = {{1u << 14, 90, 4, 0},     {(1u << 18) - 1, 90, 4, 0}, {1u << 18, 90, 4, 3},
                        {1u << 18, 90, 8, 3},     {1u << 18, 3, 4, 0},        {1u << 18, 4, 4, 3},
                        {1u << 19, 90, 8, 7},     {1u << 20, 0, 4, 0},        {1u << 20, 1, 4, 3},
                        {1u << 22, 90, 1, 0},     {1u << 22, 90, 2, 1},       {1u << 22, 90, 4, 3},
                        {1u << 22, 65536, 64, 63}};
  for (const Case& c : cases) {
    vshuffle::Sharing sharing;
    sharing.threads = c.threads;
    const size_t expected = vshuffle::platform::kHasThreads ? c.helpers : 0;
    EXPECT_EQ(vshuffle::shuffle_helpers_wanted(c.n, c.rounds, sharing), expected)
        << "length " << c.n << ", rounds " << c.rounds << ", " << c.threads << " threads";
  }
}

TEST(ShuffleList, ForwardsThenBackwardsRestoresTheList) {
  const auto backends = usable_backends();
  const Seed seed = make_seed(5);
  for (uint32_t n : {2u, 17u, 256u, 1000u, 70001u}) {
    const auto input = distinct_values(n, 13);
    for (uint32_t rounds : {1u, 90u, 255u}) {
      for (const Backend& backend : backends) {
        const auto forwards = run_shuffle(input, seed, rounds, true, backend);
        // A long list left as it was would make the round trip prove nothing.
        if (n >= 256) {
          EXPECT_NE(forwards, input) << backend_name(backend) << ", length " << n;
        }
        EXPECT_EQ(run_shuffle(forwards, seed, rounds, false, backend), input)
            << backend_name(backend) << ", length " << n << ", rounds " << rounds;
      }
    }
  }
}

}  // namespace

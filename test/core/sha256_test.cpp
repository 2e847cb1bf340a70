// SHA-256: the general digest against published answers, and every kernel built for this
// architecture against the portable reference on the message shapes the shuffle hashes.
#include "kernels/sha256/sha256.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "kernels/sha256/sha256_rounds.h"

namespace {

using namespace vshuffle::sha256;

std::string to_hex(const uint8_t* p, size_t n) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += kDigits[p[i] >> 4];
    s += kDigits[p[i] & 15];
  }
  return s;
}

std::vector<uint8_t> from_hex(std::string_view hex) {
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes.push_back(static_cast<uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return bytes;
}

std::string digest_hex(const std::vector<uint8_t>& message) {
  uint8_t digest[kDigestSize];
  sha256_digest(message.data(), message.size(), digest);
  return to_hex(digest, kDigestSize);
}

std::vector<uint8_t> bytes_of(std::string_view text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// Byte i is 37 i + 11 mod 256: no byte repeats within 256, so a misplaced byte changes the digest.
std::vector<uint8_t> pattern(size_t n) {
  std::vector<uint8_t> bytes(n);
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(37 * i + 11);
  return bytes;
}

TEST(Sha256Digest, MatchesPublishedAnswers) {
  struct Case {
    std::vector<uint8_t> message;
    const char* digest;
  };
  const Case cases[] = {
      {{}, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {bytes_of("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {bytes_of("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {bytes_of("abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopq"
                "rstnopqrstu"),
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
      {std::vector<uint8_t>(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(digest_hex(c.message), c.digest) << "message of " << c.message.size() << " bytes";
}

// Lengths either side of where the padding needs a second block (55/56) and of block edges.
TEST(Sha256Digest, PaddingBoundaries) {
  struct Case {
    size_t length;
    const char* digest;
  };
  const Case cases[] = {
      {55, "2900465fcb533e05a158fd2b3be0e5e3b03740d83060aa3580e0d98a96bf2384"},
      {56, "31454ff48ef36af2f08fd511bdc37d9d5855ac23e992e5ff5445cb6b7674a674"},
      {63, "5f6401b96532c36de4e65beec0409b69b1d181864c8009b7a04f43e5d56350d1"},
      {64, "94eb5de4943613fd048dc93393ab06877405faa39c11f53e9386083339833e7e"},
      {65, "fc518669b6eb4b4dd91827ecacef86689c725bd5bab888fd3b26dbb196eec954"},
      {119, "b0dc41b1a384e2f1203f0351b38fbeaafceef577ce1191d5bfc25da39f721eae"},
      {120, "5df24dd802ac26132ce608dcb5f09841eef039ee0f152acf98d26d17fe4e88e6"},
      {128, "0aedd4856f8eba0963627336ad5144a9a7dbe12498e6066f0165fc97d8ddee4c"},
  };
  for (const Case& c : cases) EXPECT_EQ(digest_hex(pattern(c.length)), c.digest) << "length " << c.length;
}

// The three message shapes of the shuffle: pivot (33 bytes), source (37) and counter (40).
TEST(Sha256Prefixed, ShuffleMessagesMatchPublishedDigests) {
  const std::vector<uint8_t> seed = from_hex("03203d5a7794b1ceeb0825425f7c99b6d3f00d2a4764819ebbd8f5122f4c6986");
  struct Case {
    const char* tail;
    const char* digest;
  };
  const Case cases[] = {
      {"5a", "17119020a797fbc8c94186696fa4ac4b469772e7a40d37e02f688f8ce25cc0af"},
      {"2c11000000", "73b1f1c247de15e4f3f8a9645b2a729c5a7778562d76b3b5845903e43e691664"},
      {"efcdab8967452301", "9b087e4703d27ef9b523308d8084b14a5093e0ba440a63e2e5cfb377d90b84dc"},
  };
  PrefixState prefix;
  prepare_prefix(prefix, seed.data());
  for (const Case& c : cases) {
    const std::vector<uint8_t> tail = from_hex(c.tail);
    std::vector<uint8_t> message = seed;
    message.insert(message.end(), tail.begin(), tail.end());
    EXPECT_EQ(digest_hex(message), c.digest) << "tail " << c.tail;
    uint8_t digest[kDigestSize];
    detail::finish_prefixed_portable(prefix, tail.data(), tail.size(), digest);
    EXPECT_EQ(to_hex(digest, kDigestSize), c.digest) << "tail " << c.tail;
    active_kernel().hash_prefixed(prefix, tail.data(), tail.size(), 1, digest);
    EXPECT_EQ(to_hex(digest, kDigestSize), c.digest) << "tail " << c.tail << ", kernel " << active_kernel().name;
  }
}

// ---- every compiled kernel against the reference ----

constexpr uint8_t kUntouched = 0xa5;

struct BatchCase {
  std::vector<uint8_t> seed;
  std::vector<uint8_t> tails;  // count * tail_size bytes
  size_t tail_size;
  size_t count;
};

// Runs the kernel on the case, as it is and through its prepared form, with the tails `in_offset`
// bytes into a buffer of exactly the size they need (so a sanitizer sees any read past them) and the
// digests `out_offset` bytes into one with guard bytes either side, and compares with the reference
// message by message.
testing::AssertionResult matches_reference(const Kernel& kernel, const BatchCase& c, size_t in_offset,
                                           size_t out_offset) {
  PrefixState prefix;
  prepare_prefix(prefix, c.seed.data());
  std::vector<uint8_t> in(in_offset + c.tails.size());
  if (!c.tails.empty()) std::memcpy(in.data() + in_offset, c.tails.data(), c.tails.size());
  // A multiple of 32, so that out_offset alone sets how the digests sit against vector widths.
  constexpr size_t kGuard = 32;
  const size_t first = kGuard + out_offset;
  // The prepared form is filled from a prefix that is gone by the time it hashes.
  PreparedPrefix prepared;
  {
    PrefixState copy = prefix;
    kernel.prepare(copy, c.tail_size, prepared);
    std::memset(&copy, 0xee, sizeof(copy));
  }
  for (const bool use_prepared : {false, true}) {
    std::vector<uint8_t> out(first + c.count * kDigestSize + kGuard, kUntouched);
    if (use_prepared)
      kernel.hash_prepared(prepared, in.data() + in_offset, c.count, out.data() + first);
    else
      kernel.hash_prefixed(prefix, in.data() + in_offset, c.tail_size, c.count, out.data() + first);

    const auto where = [&] {
      return std::string(use_prepared ? " (prepared" : " (unprepared") + ", tail size " + std::to_string(c.tail_size) +
             ", count " + std::to_string(c.count) + ", input offset " + std::to_string(in_offset) + ", output offset " +
             std::to_string(out_offset) + ")";
    };
    for (size_t k = 0; k < c.count; ++k) {
      uint8_t expected[kDigestSize];
      detail::finish_prefixed_portable(prefix, c.tails.data() + k * c.tail_size, c.tail_size, expected);
      const uint8_t* got = out.data() + first + k * kDigestSize;
      if (std::memcmp(got, expected, kDigestSize) != 0)
        return testing::AssertionFailure() << "message " << k << ": " << to_hex(got, kDigestSize) << " instead of "
                                           << to_hex(expected, kDigestSize) << where();
    }
    for (size_t i = 0; i < out.size(); ++i) {
      if (i >= first && i < first + c.count * kDigestSize) continue;
      if (out[i] != kUntouched)
        return testing::AssertionFailure() << "wrote outside the digests at byte " << i << where();
    }
  }
  return testing::AssertionSuccess();
}

BatchCase random_case(std::mt19937& rng, size_t tail_size, size_t count) {
  BatchCase c{std::vector<uint8_t>(kPrefixSize), std::vector<uint8_t>(tail_size * count), tail_size, count};
  for (auto& b : c.seed) b = static_cast<uint8_t>(rng());
  for (auto& b : c.tails) b = static_cast<uint8_t>(rng());
  return c;
}

class KernelTest : public testing::TestWithParam<const Kernel*> {
 protected:
  void SetUp() override {
    if (kernel().supported != nullptr && !kernel().supported())
      GTEST_SKIP() << kernel().name << " cannot run on this CPU";
    // A kernel this CPU runs but the registry's known answers rejected is a fault, not a reason to skip.
    ASSERT_TRUE(kernel_registry().usable(kernel())) << kernel().name << " fails its known answers";
  }
  const Kernel& kernel() const { return *GetParam(); }
};

// Counts 0..40 cross every lane and interleave width (4, 8, 16) with every ragged and padded rest;
// 127..129 are the edges of the shuffle's largest batch.
TEST_P(KernelTest, MatchesReferenceForEveryTailSizeAndCount) {
  std::mt19937 rng(20240517);
  std::vector<size_t> counts;
  for (size_t n = 0; n <= 40; ++n) counts.push_back(n);
  for (size_t n : {127, 128, 129}) counts.push_back(n);
  for (size_t tail_size = 1; tail_size <= kMaxTailSize; ++tail_size)
    for (size_t count : counts)
      EXPECT_TRUE(matches_reference(kernel(), random_case(rng, tail_size, count), (count + tail_size) % 8,
                                    (3 * count + tail_size) % 8));
}

TEST_P(KernelTest, UnalignedBuffers) {
  std::mt19937 rng(7);
  for (size_t tail_size : {1, 5, 8}) {
    const BatchCase c = random_case(rng, tail_size, 23);
    for (size_t in_offset = 0; in_offset < 8; ++in_offset)
      for (size_t out_offset = 0; out_offset < 8; ++out_offset)
        EXPECT_TRUE(matches_reference(kernel(), c, in_offset, out_offset));
  }
}

// All-zero and all-one bytes catch sign extension and terminator bits landing on tail bits.
TEST_P(KernelTest, ExtremeBytes) {
  for (uint8_t seed_byte : {0x00, 0xff})
    for (uint8_t tail_byte : {0x00, 0x80, 0xff})
      for (size_t tail_size = 1; tail_size <= kMaxTailSize; ++tail_size) {
        const size_t count = 13;
        const BatchCase c{std::vector<uint8_t>(kPrefixSize, seed_byte),
                          std::vector<uint8_t>(tail_size * count, tail_byte), tail_size, count};
        EXPECT_TRUE(matches_reference(kernel(), c, 0, 0))
            << "seed byte " << int{seed_byte} << ", tail byte " << int{tail_byte};
      }
}

// The source digests of one round as the shuffle asks for them: round byte, then consecutive
// little-endian block numbers. Checked against the general digest of the whole 37-byte message,
// which shares none of the prefix machinery.
TEST_P(KernelTest, SourceBlocksMatchGeneralDigest) {
  const std::vector<uint8_t> seed = pattern(kPrefixSize);
  PrefixState prefix;
  prepare_prefix(prefix, seed.data());
  constexpr size_t kCount = 128;
  constexpr uint8_t kRound = 89;
  constexpr uint32_t kFirstBlock = 0x00fffff0;  // carries into the third byte of the block number
  std::vector<uint8_t> tails;
  for (uint32_t block = kFirstBlock; block < kFirstBlock + kCount; ++block)
    for (uint8_t b : {kRound, uint8_t(block), uint8_t(block >> 8), uint8_t(block >> 16), uint8_t(block >> 24)})
      tails.push_back(b);
  std::vector<uint8_t> digests(kCount * kDigestSize);
  kernel().hash_prefixed(prefix, tails.data(), 5, kCount, digests.data());
  for (size_t k = 0; k < kCount; ++k) {
    std::vector<uint8_t> message = seed;
    message.insert(message.end(), tails.begin() + 5 * k, tails.begin() + 5 * k + 5);
    EXPECT_EQ(to_hex(digests.data() + k * kDigestSize, kDigestSize), digest_hex(message))
        << "block " << kFirstBlock + k;
  }
}

// PrefixHasher, one message at a time and in short runs, as the single-index shuffle and the whole
// list use it: the same digests as one batch, for every tail size, with extreme and random bytes.
TEST_P(KernelTest, PreparedRunsMatchBatches) {
  std::mt19937 rng(99);
  for (size_t tail_size = 1; tail_size <= kMaxTailSize; ++tail_size) {
    for (uint8_t fill : {0x00, 0xff, 0x5a}) {
      BatchCase c = random_case(rng, tail_size, 31);
      if (fill != 0x5a) std::fill(c.tails.begin(), c.tails.end(), fill);
      PrefixState prefix;
      prepare_prefix(prefix, c.seed.data());
      std::vector<uint8_t> batch(c.count * kDigestSize);
      kernel().hash_prefixed(prefix, c.tails.data(), tail_size, c.count, batch.data());
      const PrefixHasher hash(kernel(), prefix, tail_size);
      std::vector<uint8_t> runs(c.count * kDigestSize);
      // Runs of 1, 2, 3, ... messages: 1 + 2 + ... + 7 = 28, then the 3 left.
      for (size_t k = 0, run = 1; k < c.count; k += run, ++run) {
        const size_t n = std::min(run, c.count - k);
        if (n == 1)
          hash.one(c.tails.data() + k * tail_size, runs.data() + k * kDigestSize);
        else
          hash(c.tails.data() + k * tail_size, n, runs.data() + k * kDigestSize);
      }
      for (size_t k = 0; k < c.count; ++k)
        EXPECT_EQ(to_hex(runs.data() + k * kDigestSize, kDigestSize),
                  to_hex(batch.data() + k * kDigestSize, kDigestSize))
            << "tail size " << tail_size << ", message " << k;
    }
  }
}

std::string kernel_test_name(const testing::TestParamInfo<const Kernel*>& info) {
  std::string name = info.param->name;
  for (char& ch : name)
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(Compiled, KernelTest,
                         testing::ValuesIn(kernel_registry().compiled().begin(), kernel_registry().compiled().end()),
                         kernel_test_name);

// ---- selection ----

TEST(Sha256Registry, ActiveKernelIsUsable) {
  EXPECT_TRUE(kernel_registry().usable(kernel_registry().portable()));
  EXPECT_TRUE(kernel_registry().usable(active_kernel()));
}

// A kernel its own support condition accepts must pass the known answers, or it would be left out
// without a word on exactly the CPUs it was written for; and the last usable one is chosen.
TEST(Sha256Registry, KernelsTheCpuSupportsAreUsable) {
  const auto compiled = kernel_registry().compiled();
  ASSERT_FALSE(compiled.empty());
  EXPECT_EQ(compiled[0], &kernel_registry().portable());
  const Kernel* fastest = nullptr;
  for (const Kernel* k : compiled) {
    const bool supported = k->supported == nullptr || k->supported();
    EXPECT_EQ(kernel_registry().usable(*k), supported) << k->name;
    EXPECT_EQ(kernel_registry().named(k->name), k) << k->name << " is not found by its name";
    if (supported) fastest = k;
  }
  ASSERT_NE(fastest, nullptr);
  const char* forced = std::getenv("VALIDATOR_SHUFFLE_SHA256");
  EXPECT_STREQ(active_kernel().name, forced && *forced ? forced : fastest->name);
}

}  // namespace

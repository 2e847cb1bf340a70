#include "core/shuffle_list.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "core/shared_rounds.h"
#include "core/shuffle_hash.h"
#include "core/shuffle_rounds.h"
#include "core/thread_rule.h"
#include "platform/thread_setting.h"
#include "platform/threads.h"

namespace vshuffle {

namespace rounds {

// Hashed as one batch instead of one latency-bound digest a round.
void hash_pivots(const sha256::PrefixState& prefix, const Backend& backend, size_t n, uint32_t rounds,
                 uint32_t pivots[256]) noexcept {
  const sha256::PrefixHasher hash_round(*backend.sha, prefix, ShuffleHashInput::kRoundTailSize);
  const uint32_t distinct = std::min<uint32_t>(rounds, 256);
  constexpr uint32_t kChunk = 64;
  for (uint32_t first = 0; first < distinct; first += kChunk) {
    const uint32_t count = std::min(kChunk, distinct - first);
    uint8_t round_bytes[kChunk];
    uint8_t digests[kChunk * sha256::kDigestSize];
    for (uint32_t i = 0; i < count; ++i) round_bytes[i] = static_cast<uint8_t>(first + i);
    hash_round(round_bytes, count, digests);
    for (uint32_t i = 0; i < count; ++i)
      pivots[first + i] = static_cast<uint32_t>(pivot_from_digest(digests + i * sha256::kDigestSize, n));
  }
}

void hash_source_blocks(const sha256::PrefixHasher& sources, uint8_t round, size_t first_block, size_t count,
                        uint8_t* out) noexcept {
  constexpr size_t kBatch = 128;
  constexpr size_t kTailSize = ShuffleHashInput::kSourceTailSize;
  uint8_t tails[kBatch * kTailSize];
  for (size_t done = 0; done < count; done += kBatch) {
    const size_t batch = std::min(kBatch, count - done);
    for (size_t b = 0; b < batch; ++b)
      ShuffleHashInput::write_source_tail(tails + b * kTailSize, round, static_cast<uint32_t>(first_block + done + b));
    sources(tails, batch, out + done * sha256::kDigestSize);
  }
  // What a vector walk reads past the last digest never decides a swap, but it must be defined.
  std::memset(out + count * sha256::kDigestSize, 0, kBitsPadding);
}

}  // namespace rounds

namespace {

using rounds::kBitsPadding;

// The source digests of one half's j-range are hashed in chunks of this many blocks into a scratch
// area on the stack, laid end to end so the walk reads its decision bits as one bit string.
constexpr size_t kChunkBlocks = 128;
constexpr size_t kSourceTailSize = ShuffleHashInput::kSourceTailSize;

struct RoundContext {
  const sha256::PrefixHasher& sources;  // prepared once per shuffle for the source digests
  const Backend& backend;
  uint8_t round;
};

// What every round of one shuffle on one thread needs before it walks: the kernel prepared for
// source digests, and the pivots.
struct ShuffleSetup {
  ShuffleSetup(const sha256::PrefixState& prefix, const Backend& backend, size_t n, uint32_t rounds) noexcept
      : sources(*backend.sha, prefix, ShuffleHashInput::kSourceTailSize) {
    rounds::hash_pivots(prefix, backend, n, rounds, pivots);
  }

  sha256::PrefixHasher sources;
  uint32_t pivots[256];  // by round byte
};

// The blocks whose digests decide a half's swaps: the one holding its lowest j up to the one
// holding its highest.
struct HalfBlocks {
  size_t first;
  size_t count;
};

HalfBlocks half_blocks(size_t hi, size_t pairs) noexcept {
  if (pairs == 0) return {0, 0};
  const size_t first = (hi - pairs + 1) / kPositionsPerBlock;
  return {first, hi / kPositionsPerBlock - first + 1};
}

// Swaps list[lo + k] and list[hi - k] for k < pairs where the decision bit of position hi - k is 1.
// `hashed` holds the half's digests from its first block up, with padding, where they were hashed
// already; otherwise it hashes them in chunks from the top down.
void walk_half(uint32_t* list, size_t lo, size_t hi, size_t pairs, const RoundContext& ctx,
               const uint8_t* hashed) noexcept {
  if (pairs == 0) return;
  alignas(64) uint8_t bits[kChunkBlocks * sha256::kDigestSize + kBitsPadding];
  const size_t lowest_j = hi - pairs + 1;
  const size_t lowest_block = lowest_j / kPositionsPerBlock;
  size_t done = 0;
  while (done < pairs) {
    const size_t top_j = hi - done;
    const size_t top_block = top_j / kPositionsPerBlock;
    const size_t first_block =
        top_block + 1 >= lowest_block + kChunkBlocks ? top_block + 1 - kChunkBlocks : lowest_block;
    const uint8_t* chunk_bits = bits;
    if (hashed != nullptr)
      chunk_bits = hashed + (first_block - lowest_block) * sha256::kDigestSize;
    else
      rounds::hash_source_blocks(ctx.sources, ctx.round, first_block, top_block - first_block + 1, bits);
    const size_t bit_base = first_block * kPositionsPerBlock;
    const size_t bottom_j = std::max(bit_base, lowest_j);
    const size_t count = top_j - bottom_j + 1;
    ctx.backend.walk->walk(list, lo + done, top_j, count, chunk_bits, bit_base);
    done += count;
  }
}

void run_rounds(std::span<uint32_t> list, const ShuffleSetup& setup, uint32_t rounds, bool forwards,
                const Backend& backend) noexcept {
  const size_t n = list.size();
  for (uint32_t step = 0; step < rounds; ++step) {
    const RoundContext ctx{setup.sources, backend, rounds::round_of(step, rounds, forwards)};
    const size_t pivot = setup.pivots[ctx.round];
    const size_t first_pairs = (pivot + 1) / 2;
    const size_t second_pairs = (n - 1 - pivot) / 2;
    const HalfBlocks first = half_blocks(pivot, first_pairs);
    const HalfBlocks second = half_blocks(n - 1, second_pairs);
    const uint8_t* hashed = nullptr;
    const uint8_t* second_hashed = nullptr;
    // A short round's two halves take one kernel call between them, their digests end to end: what
    // the first half's walk reads past its own is the second's, defined and deciding nothing.
    alignas(64) uint8_t both[kChunkBlocks * sha256::kDigestSize + kBitsPadding];
    if (first.count + second.count <= kChunkBlocks) {
      uint8_t tails[kChunkBlocks * kSourceTailSize];
      for (size_t b = 0; b < first.count + second.count; ++b) {
        const size_t block = b < first.count ? first.first + b : second.first + (b - first.count);
        ShuffleHashInput::write_source_tail(tails + b * kSourceTailSize, ctx.round, static_cast<uint32_t>(block));
      }
      ctx.sources(tails, first.count + second.count, both);
      std::memset(both + (first.count + second.count) * sha256::kDigestSize, 0, kBitsPadding);
      hashed = both;
      second_hashed = both + first.count * sha256::kDigestSize;
    }
    // Pairs mirrored around the pivot, then those mirrored around pivot + n.
    walk_half(list.data(), 0, pivot, first_pairs, ctx, hashed);
    walk_half(list.data(), pivot + 1, n - 1, second_pairs, ctx, second_hashed);
  }
}

// On this thread, but for the copy into fresh memory, whose pages fault one by one: there up to
// `fill_helpers` helpers take shares of it, as the kernel serves faults in parallel.
void shuffle_alone(const uint32_t* source, std::span<uint32_t> list, const uint8_t seed[32], uint32_t rounds,
                   bool forwards, const Backend& backend, size_t fill_helpers = 0) noexcept {
  if (source != nullptr && !list.empty()) {
    constexpr size_t kFillThreads = 4;
    constexpr size_t kFillShareBytes = size_t{1} << 19;
    const memory::BlockFill fill(list.data(), source, list.size_bytes(),
                                 std::max(kFillShareBytes, list.size_bytes() / kFillThreads));
    std::atomic<size_t> next{0};
    auto claim = [&] {
      for (size_t k; (k = next.fetch_add(1, std::memory_order_relaxed)) < fill.shares();) fill.fill_share(k);
    };
    platform::run_with_helpers(fill.fresh() ? std::min(fill_helpers, fill.shares() - 1) : 0, claim, claim);
  }
  if (rounds > 0 && list.size() >= 2) shuffle_in_place(list, seed, rounds, forwards, backend);
}

ThreadPlan plan_for(size_t n, uint32_t rounds, const Sharing& sharing) noexcept {
  if (!platform::kHasThreads || rounds == 0 || n < 2) return {};
  const size_t threads = sharing.threads != 0 ? sharing.threads : platform::thread_setting();
  return sharing.ignore_threshold ? plan_threads_forced(threads) : plan_threads(n, rounds, threads);
}

// The rounds on `list`, after copying `source` into it where there is one.
void shuffle_list_with(const uint32_t* source, std::span<uint32_t> list, const uint8_t seed[32], uint32_t rounds,
                       bool forwards, const Backend& backend, const Sharing& sharing) noexcept {
  const ThreadPlan plan = plan_for(list.size(), rounds, sharing);
  if (plan.shared()) {
    SharedOptions options;
    options.plan = plan;
    options.only_when_alone = sharing.only_when_alone;
    options.beyond_setting = sharing.threads != 0;
    options.helpers_dawdle = sharing.helpers_dawdle;
    if (!(sharing.only_when_alone && platform::shared_shuffles_running() != 0) &&
        shuffle_shared(source, list, seed, rounds, forwards, backend, options))
      return;
  }
  shuffle_alone(source, list, seed, rounds, forwards, backend, plan.helpers());
}

}  // namespace

size_t shuffle_helpers_wanted(size_t n, uint32_t rounds, const Sharing& sharing) noexcept {
  return plan_for(n, rounds, sharing).helpers();
}

void shuffle_in_place(std::span<uint32_t> list, const uint8_t seed[32], uint32_t rounds, bool forwards,
                      const Backend& backend) noexcept {
  sha256::PrefixState prefix;
  sha256::prepare_prefix(prefix, seed);
  const ShuffleSetup setup(prefix, backend, list.size(), rounds);
  run_rounds(list, setup, rounds, forwards, backend);
}

void shuffle_into(std::span<const uint32_t> source, std::span<uint32_t> dest, const uint8_t seed[32], uint32_t rounds,
                  bool forwards, const Backend& backend, const Sharing& sharing) noexcept {
  shuffle_list_with(source.data(), dest, seed, rounds, forwards, backend, sharing);
}

Result<OwnedBuffer<uint32_t>> inner_shuffle_list(OwnedBuffer<uint32_t> indices, std::span<const uint8_t> seed,
                                                 int32_t rounds, bool forwards, const Backend& backend,
                                                 const Sharing& sharing) {
  VSHUFFLE_CHECK(check_list_shuffle(indices.size(), seed, rounds));
  if (rounds == 0 || indices.size() < 2) return indices;
  shuffle_list_with(nullptr, indices, seed.data(), static_cast<uint32_t>(rounds), forwards, backend, sharing);
  return indices;
}

Result<OwnedBuffer<uint32_t>> shuffled_copy(std::span<const uint32_t> indices, std::span<const uint8_t> seed,
                                            int32_t rounds, bool forwards, const Backend& backend,
                                            const Sharing& sharing) {
  VSHUFFLE_CHECK(check_list_shuffle(indices.size(), seed, rounds));
  return shuffled_copy_of(indices, seed.data(), static_cast<uint32_t>(rounds), forwards, backend,
                          "a copy of the index list", sharing);
}

Result<OwnedBuffer<uint32_t>> shuffled_copy_of(std::span<const uint32_t> indices, const uint8_t seed[32],
                                               uint32_t rounds, bool forwards, const Backend& backend,
                                               std::string_view what, const Sharing& sharing) {
  if (rounds == 0 || indices.size() < 2) return OwnedBuffer<uint32_t>::copy_of(indices, what);
  VSHUFFLE_TRY(auto copy, OwnedBuffer<uint32_t>::for_fill(indices.size(), what));
  shuffle_into(indices, copy, seed, rounds, forwards, backend, sharing);
  return copy;
}

}  // namespace vshuffle

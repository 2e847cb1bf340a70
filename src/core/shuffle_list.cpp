#include "core/shuffle_list.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "core/shuffle_hash.h"
#include "platform/threads.h"

namespace vshuffle {

namespace {

// The source digests of one half's j-range are hashed in chunks of this many blocks into a scratch
// area on the stack, laid end to end so the walk reads its decision bits as one bit string.
constexpr size_t kChunkBlocks = 128;
constexpr size_t kSourceTailSize = ShuffleHashInput::kSourceTailSize;
// A vector walk may read a few bytes past the last bit it uses.
constexpr size_t kBitsPadding = 16;

struct RoundContext {
  const sha256::PrefixHasher& sources;  // prepared once per shuffle for the source digests
  const Backend& backend;
  uint8_t round;
};

uint8_t round_of(uint32_t step, uint32_t rounds, bool forwards) noexcept {
  return static_cast<uint8_t>(forwards ? step : rounds - 1 - step);
}

// What every round of one shuffle needs before it walks: the kernel prepared for source digests,
// and the pivot of each round byte, hashed as one batch instead of one latency-bound digest a round.
struct ShuffleSetup {
  ShuffleSetup(const sha256::PrefixState& prefix, const Backend& backend, size_t n, uint32_t rounds) noexcept
      : sources(*backend.sha, prefix, ShuffleHashInput::kSourceTailSize) {
    const sha256::PrefixHasher hash_round(*backend.sha, prefix, ShuffleHashInput::kRoundTailSize);
    // Rounds r and r + 256 share a round byte, so there are at most 256 pivots.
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

void hash_blocks(const RoundContext& ctx, size_t first_block, size_t count, uint8_t* out) noexcept {
  uint8_t tails[kChunkBlocks * kSourceTailSize];
  for (size_t b = 0; b < count; ++b) {
    ShuffleHashInput::write_source_tail(tails + b * kSourceTailSize, ctx.round, static_cast<uint32_t>(first_block + b));
  }
  ctx.sources(tails, count, out);
}

// Swaps list[lo + k] and list[hi - k] for k < pairs where the decision bit of position hi - k is 1.
// `hashed` holds the half's digests from its first block up, with padding, where they were hashed
// ahead; otherwise each chunk is hashed here.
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
    const size_t block_count = top_block - first_block + 1;
    const uint8_t* chunk_bits = bits;
    if (hashed != nullptr) {
      chunk_bits = hashed + (first_block - lowest_block) * sha256::kDigestSize;
    } else {
      hash_blocks(ctx, first_block, block_count, bits);
      // What a vector walk reads past the last digest never decides a swap, but it must be defined.
      std::memset(bits + block_count * sha256::kDigestSize, 0, kBitsPadding);
    }
    const size_t bit_base = first_block * kPositionsPerBlock;
    const size_t bottom_j = std::max(bit_base, lowest_j);
    const size_t count = top_j - bottom_j + 1;
    ctx.backend.walk->walk(list, lo + done, top_j, count, chunk_bits, bit_base);
    done += count;
  }
}

// Every digest of a shuffle depends only on the seed, the round and the block, not on the list, so
// the digests of the first rounds can be hashed on a helper thread while the list is still being
// copied, and while the first rounds walk. Each round's digests take one slot: the first half's
// blocks, padding, then the second half's. Rounds are claimed in order, by the helper or by the
// walk when it gets to a round the helper has not claimed yet; a round the helper has claimed but
// not finished is hashed again by the walk rather than waited for.
struct HashAhead {
  const ShuffleSetup* setup;
  const Backend* backend;
  size_t n;
  uint32_t rounds;
  bool forwards;
  uint8_t* slots;
  size_t slot_bytes;
  uint32_t steps;
  std::atomic<uint32_t> next_step{0};
  // One past the last step whose slot the helper has filled; every step it claimed below that is done.
  std::atomic<uint32_t> ready{0};
  std::atomic<bool> stop{false};

  // The slot of a step for the walk, or null when the walk hashes the step itself.
  const uint8_t* slot_for_walk(uint32_t step) noexcept {
    if (step >= steps) return nullptr;
    if (ready.load(std::memory_order_acquire) > step) return slots + step * slot_bytes;
    uint32_t unclaimed = step;
    next_step.compare_exchange_strong(unclaimed, step + 1, std::memory_order_relaxed);
    return nullptr;
  }
};

size_t second_half_offset(size_t first_half_blocks) noexcept {
  return (first_half_blocks * sha256::kDigestSize + kBitsPadding + 63) & ~size_t{63};
}

// Room for both halves of any pivot: together they span at most n / 2 positions and so n / 512
// blocks, plus a partial block at each end of each half, the second half's alignment and padding.
size_t slot_bytes_for(size_t n) noexcept {
  return (second_half_offset(n / (2 * kPositionsPerBlock) + 4) + 64 + kBitsPadding + 63) & ~size_t{63};
}

bool hash_half_ahead(const HashAhead& ahead, const RoundContext& ctx, size_t hi, size_t pairs, uint8_t* out) noexcept {
  const HalfBlocks blocks = half_blocks(hi, pairs);
  for (size_t b = 0; b < blocks.count; b += kChunkBlocks) {
    if (ahead.stop.load(std::memory_order_relaxed)) return false;
    hash_blocks(ctx, blocks.first + b, std::min(kChunkBlocks, blocks.count - b), out + b * sha256::kDigestSize);
  }
  std::memset(out + blocks.count * sha256::kDigestSize, 0, kBitsPadding);
  return true;
}

void hash_ahead(HashAhead& ahead) noexcept {
  while (!ahead.stop.load(std::memory_order_relaxed)) {
    const uint32_t step = ahead.next_step.fetch_add(1, std::memory_order_relaxed);
    if (step >= ahead.steps) return;
    const RoundContext ctx{ahead.setup->sources, *ahead.backend, round_of(step, ahead.rounds, ahead.forwards)};
    const size_t pivot = ahead.setup->pivots[ctx.round];
    uint8_t* slot = ahead.slots + step * ahead.slot_bytes;
    const size_t first_pairs = (pivot + 1) / 2;
    if (!hash_half_ahead(ahead, ctx, pivot, first_pairs, slot)) return;
    const size_t offset = second_half_offset(half_blocks(pivot, first_pairs).count);
    if (!hash_half_ahead(ahead, ctx, ahead.n - 1, (ahead.n - 1 - pivot) / 2, slot + offset)) return;
    ahead.ready.store(step + 1, std::memory_order_release);
  }
}

void run_rounds(std::span<uint32_t> list, const ShuffleSetup& setup, uint32_t rounds, bool forwards,
                const Backend& backend, HashAhead* ahead) noexcept {
  const size_t n = list.size();
  for (uint32_t step = 0; step < rounds; ++step) {
    const RoundContext ctx{setup.sources, backend, round_of(step, rounds, forwards)};
    const size_t pivot = setup.pivots[ctx.round];
    const size_t first_pairs = (pivot + 1) / 2;
    const size_t second_pairs = (n - 1 - pivot) / 2;
    const HalfBlocks first = half_blocks(pivot, first_pairs);
    const HalfBlocks second = half_blocks(n - 1, second_pairs);
    const uint8_t* hashed = ahead != nullptr ? ahead->slot_for_walk(step) : nullptr;
    const uint8_t* second_hashed = hashed != nullptr ? hashed + second_half_offset(first.count) : nullptr;
    // A short round's two halves take one kernel call between them, their digests end to end: what
    // the first half's walk reads past its own is the second's, defined and deciding nothing.
    alignas(64) uint8_t both[kChunkBlocks * sha256::kDigestSize + kBitsPadding];
    if (hashed == nullptr && first.count + second.count <= kChunkBlocks) {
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

}  // namespace

void shuffle_in_place(std::span<uint32_t> list, const uint8_t seed[32], uint32_t rounds, bool forwards,
                      const Backend& backend) noexcept {
  sha256::PrefixState prefix;
  sha256::prepare_prefix(prefix, seed);
  const ShuffleSetup setup(prefix, backend, list.size(), rounds);
  run_rounds(list, setup, rounds, forwards, backend, nullptr);
}

Result<OwnedBuffer<uint32_t>> inner_shuffle_list(OwnedBuffer<uint32_t> indices, std::span<const uint8_t> seed,
                                                 int32_t rounds, bool forwards, const Backend& backend) {
  VSHUFFLE_CHECK(check_list_shuffle(indices.size(), seed, rounds));
  if (rounds == 0 || indices.size() < 2) return indices;
  shuffle_in_place(indices, seed.data(), static_cast<uint32_t>(rounds), forwards, backend);
  return indices;
}

Result<OwnedBuffer<uint32_t>> shuffled_copy(std::span<const uint32_t> indices, std::span<const uint8_t> seed,
                                            int32_t rounds, bool forwards, const Backend& backend) {
  VSHUFFLE_CHECK(check_list_shuffle(indices.size(), seed, rounds));
  return shuffled_copy_of(indices, seed.data(), static_cast<uint32_t>(rounds), forwards, backend,
                          "a copy of the index list");
}

Result<OwnedBuffer<uint32_t>> shuffled_copy_of(std::span<const uint32_t> indices, const uint8_t seed[32],
                                               uint32_t rounds, bool forwards, const Backend& backend,
                                               std::string_view what) {
  // Below this the copy is too short to hide much hashing behind, and a thread costs its start.
  constexpr size_t kHashAheadFrom = size_t{1} << 18;
  // Kept under the size that large blocks are populated from, so the slots cost no threads of their own.
  constexpr size_t kHashAheadBytes = size_t{960} << 10;
  if (platform::kHasThreads && rounds > 0 && indices.size() >= kHashAheadFrom) {
    sha256::PrefixState prefix;
    sha256::prepare_prefix(prefix, seed);
    const ShuffleSetup setup(prefix, backend, indices.size(), rounds);
    HashAhead ahead;
    ahead.setup = &setup;
    ahead.backend = &backend;
    ahead.n = indices.size();
    ahead.rounds = rounds;
    ahead.forwards = forwards;
    ahead.slot_bytes = slot_bytes_for(indices.size());
    ahead.steps = static_cast<uint32_t>(std::min<size_t>(ahead.rounds, kHashAheadBytes / ahead.slot_bytes));
    // Without the slots, the copy and the shuffle run as they would anyway.
    auto slots = OwnedBuffer<uint8_t>::with_capacity(ahead.steps * ahead.slot_bytes, "digests hashed ahead");
    const bool helped = ahead.steps > 0 && slots.ok();
    if (helped) ahead.slots = slots.value().data();
    Result<OwnedBuffer<uint32_t>> copy = OwnedBuffer<uint32_t>();
    auto helper = [&ahead] { hash_ahead(ahead); };
    auto walk = [&] {
      copy = OwnedBuffer<uint32_t>::copy_of(indices, what);
      if (copy.ok()) run_rounds(copy.value(), setup, ahead.rounds, forwards, backend, helped ? &ahead : nullptr);
      ahead.stop.store(true, std::memory_order_relaxed);
    };
    platform::run_with_helpers(helped ? 1 : 0, helper, walk);
    return copy;
  }
  VSHUFFLE_TRY(auto copy, OwnedBuffer<uint32_t>::copy_of(indices, what));
  if (rounds > 0 && copy.size() >= 2) shuffle_in_place(copy, seed, rounds, forwards, backend);
  return copy;
}

}  // namespace vshuffle

#include "core/shuffle_list.h"

#include <algorithm>
#include <cstring>

#include "core/shuffle_hash.h"

namespace vshuffle {

namespace {

// The source digests of one half's j-range are hashed in chunks of this many blocks into a scratch
// area on the stack, laid end to end so the walk reads its decision bits as one bit string.
constexpr size_t kChunkBlocks = 128;
constexpr size_t kSourceTailSize = ShuffleHashInput::kSourceTailSize;
// A vector walk may read a few bytes past the last bit it uses.
constexpr size_t kBitsPadding = 16;

struct RoundContext {
  const sha256::PrefixState& prefix;
  const Backend& backend;
  uint8_t round;
};

// Swaps list[lo + k] and list[hi - k] for k < pairs where the decision bit of position hi - k is 1.
void walk_half(uint32_t* list, size_t lo, size_t hi, size_t pairs, const RoundContext& ctx) noexcept {
  if (pairs == 0) return;
  alignas(64) uint8_t bits[kChunkBlocks * sha256::kDigestSize + kBitsPadding];
  uint8_t tails[kChunkBlocks * kSourceTailSize];
  const size_t lowest_j = hi - pairs + 1;
  const size_t lowest_block = lowest_j / kPositionsPerBlock;
  size_t done = 0;
  while (done < pairs) {
    const size_t top_j = hi - done;
    const size_t top_block = top_j / kPositionsPerBlock;
    const size_t first_block =
        top_block + 1 >= lowest_block + kChunkBlocks ? top_block + 1 - kChunkBlocks : lowest_block;
    const size_t block_count = top_block - first_block + 1;
    for (size_t b = 0; b < block_count; ++b) {
      ShuffleHashInput::write_source_tail(tails + b * kSourceTailSize, ctx.round,
                                          static_cast<uint32_t>(first_block + b));
    }
    ctx.backend.sha->hash_prefixed(ctx.prefix, tails, kSourceTailSize, block_count, bits);
    // What a vector walk reads past the last digest never decides a swap, but it must be defined.
    std::memset(bits + block_count * sha256::kDigestSize, 0, kBitsPadding);
    const size_t bit_base = first_block * kPositionsPerBlock;
    const size_t bottom_j = std::max(bit_base, lowest_j);
    const size_t count = top_j - bottom_j + 1;
    ctx.backend.walk->walk(list, lo + done, top_j, count, bits, bit_base);
    done += count;
  }
}

}  // namespace

void shuffle_in_place(std::span<uint32_t> list, const uint8_t seed[32], uint32_t rounds, bool forwards,
                      const Backend& backend) noexcept {
  const size_t n = list.size();
  sha256::PrefixState prefix;
  sha256::prepare_prefix(prefix, seed);
  for (uint32_t step = 0; step < rounds; ++step) {
    const auto round = static_cast<uint8_t>(forwards ? step : rounds - 1 - step);
    uint8_t digest[sha256::kDigestSize];
    backend.sha->hash_prefixed(prefix, &round, ShuffleHashInput::kRoundTailSize, 1, digest);
    const size_t pivot = static_cast<size_t>(pivot_from_digest(digest, n));
    const RoundContext ctx{prefix, backend, round};
    // Pairs mirrored around the pivot, then those mirrored around pivot + n.
    walk_half(list.data(), 0, pivot, (pivot + 1) / 2, ctx);
    walk_half(list.data(), pivot + 1, n - 1, (n - 1 - pivot) / 2, ctx);
  }
}

Result<OwnedBuffer<uint32_t>> inner_shuffle_list(OwnedBuffer<uint32_t> indices, std::span<const uint8_t> seed,
                                                 int32_t rounds, bool forwards, const Backend& backend) {
  VSHUFFLE_CHECK(check_list_shuffle(indices.size(), seed, rounds));
  if (rounds == 0 || indices.size() < 2) return indices;
  shuffle_in_place(indices, seed.data(), static_cast<uint32_t>(rounds), forwards, backend);
  return indices;
}

}  // namespace vshuffle

/*
 * Permutes a list in place, round by round, with the hashing batched ahead of the swapping. The
 * pivots of all rounds are hashed first; then each round splits the list at its pivot into two
 * halves, hashes the source blocks their swaps need, and passes the list and those bits to the
 * swap walk. Rounds whose blocks exceed one batch go through walk_long_half, which refills the
 * same buffers. Rounds must run in order, since each permutes what the previous one left.
 */
#include "tuned_shuffle.h"

#include <algorithm>
#include <cstring>

#include "core/shuffle_hash.h"
#include "kernels/sha256/sha256.h"
#include "kernels/swap_walk/swap_walk.h"

namespace bench {

namespace {

using namespace vshuffle;

constexpr size_t kBatchBlocks = 256;
constexpr size_t kPadding = 16;  // what a vector walk may read past its last bit

// Position lo + i is paired with hi - i for i below pairs, and the upper position selects the bit,
// so only blocks covering hi - pairs + 1 to hi are hashed. With lo 0 and hi 5, the 3 pairs need
// bits 3 to 5.
struct Half {
  size_t lo, hi, pairs;
  size_t first_block() const { return (hi - pairs + 1) / kPositionsPerBlock; }
  size_t blocks() const { return pairs == 0 ? 0 : hi / kPositionsPerBlock - first_block() + 1; }
};

void write_tails(uint8_t* tails, uint8_t round, size_t first_block, size_t count) {
  for (size_t b = 0; b < count; ++b)
    ShuffleHashInput::write_source_tail(tails + 5 * b, round, static_cast<uint32_t>(first_block + b));
}

// A half too long for one batch, in batches from its top block down.
void walk_long_half(uint32_t* list, const Half& h, uint8_t round, const sha256::PrefixHasher& hash,
                    const SwapWalk& walk, uint8_t* tails, uint8_t* bits) {
  const size_t lowest_j = h.hi - h.pairs + 1;
  size_t done = 0;
  while (done < h.pairs) {
    const size_t top_j = h.hi - done;
    const size_t top_block = top_j / kPositionsPerBlock;
    // The comparison keeps the unsigned subtraction from wrapping. Top block 299 gives first block
    // 44, a full batch of 256; the next batch then starts from block 43.
    const size_t first_block =
        std::max(h.first_block(), top_block + 1 >= kBatchBlocks ? top_block + 1 - kBatchBlocks : 0);
    const size_t count_blocks = top_block - first_block + 1;
    write_tails(tails, round, first_block, count_blocks);
    hash(tails, count_blocks, bits);
    const size_t bit_base = first_block * kPositionsPerBlock;
    const size_t count = top_j - std::max(bit_base, lowest_j) + 1;
    walk.walk(list, h.lo + done, top_j, count, bits, bit_base);
    done += count;
  }
}

}  // namespace

void tuned_shuffle_in_place(uint32_t* list, size_t n, const uint8_t seed[32], uint32_t rounds) {
  const sha256::Kernel& kernel = sha256::active_kernel();
  const SwapWalk& walk = active_walk();
  sha256::PrefixState prefix;
  sha256::prepare_prefix(prefix, seed);
  uint32_t pivots[256];
  {
    const sha256::PrefixHasher hash_round(kernel, prefix, 1);
    uint8_t round_bytes[256];
    alignas(64) uint8_t digests[256 * 32];
    for (uint32_t r = 0; r < rounds; ++r) round_bytes[r] = static_cast<uint8_t>(r);
    hash_round(round_bytes, rounds, digests);
    for (uint32_t r = 0; r < rounds; ++r) pivots[r] = static_cast<uint32_t>(pivot_from_digest(digests + 32 * r, n));
  }
  const sha256::PrefixHasher hash(kernel, prefix, 5);
  uint8_t tails[2 * kBatchBlocks * 5];
  alignas(64) uint8_t bits[kBatchBlocks * 32 + kPadding] = {};
  for (uint32_t r = 0; r < rounds; ++r) {
    const size_t pivot = pivots[r];
    const uint8_t round = static_cast<uint8_t>(r);
    // The middle element of an odd half has no partner and stays put. With n 10 and pivot 4, the
    // first half swaps within 0 to 4 and the second within 5 to 9, two pairs each.
    const Half first{0, pivot, (pivot + 1) / 2};
    const Half second{pivot + 1, n - 1, (n - 1 - pivot) / 2};
    if (first.blocks() + second.blocks() > kBatchBlocks) {
      walk_long_half(list, first, round, hash, walk, tails, bits);
      walk_long_half(list, second, round, hash, walk, tails, bits);
      continue;
    }
    // Both halves in one batch, end to end: what a walk reads past its half's last digest is
    // defined, and never decides a swap.
    write_tails(tails, round, first.first_block(), first.blocks());
    write_tails(tails + 5 * first.blocks(), round, second.first_block(), second.blocks());
    hash(tails, first.blocks() + second.blocks(), bits);
    const uint8_t* first_bits = bits;
    const uint8_t* second_bits = bits + 32 * first.blocks();
    if (first.pairs)
      walk.walk(list, first.lo, first.hi, first.pairs, first_bits, first.first_block() * kPositionsPerBlock);
    if (second.pairs)
      walk.walk(list, second.lo, second.hi, second.pairs, second_bits, second.first_block() * kPositionsPerBlock);
  }
}

}  // namespace bench

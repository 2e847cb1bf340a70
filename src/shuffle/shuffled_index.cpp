/*
 * Shuffles single indices by running each through every round, hashing only the blocks a lookup
 * touches and keeping the digests for later calls. The constructor absorbs the seed into a prefix
 * state; the first get() that has rounds to run fills the pivots and sizes the per-round source
 * cache. get() changes these caches without a lock, so threads need an object each or their own
 * locking.
 */
#include "shuffled_index.h"

#include <algorithm>

namespace vshuffle {

ComputeShuffledIndex::ComputeShuffledIndex(const uint8_t seed[kSeedSize], uint32_t index_count, uint32_t round_count,
                                           const sha256::Kernel& kernel)
    : kernel_(&kernel), index_count_(index_count), round_count_(round_count) {
  sha256::prepare_prefix(prefix_, seed);
}

void ComputeShuffledIndex::fill_pivots() {
  // Round bytes repeat every 256 rounds, so at most 256 distinct pivot digests exist.
  const uint32_t distinct = std::min<uint32_t>(round_count_, 256);
  uint8_t round_bytes[256];
  for (uint32_t r = 0; r < distinct; ++r) round_bytes[r] = static_cast<uint8_t>(r);
  Digest digests[256];
  kernel_->hash_prefixed(prefix_, round_bytes, 1, distinct, digests[0].data());
  // A non-empty pivot_cache_ is also what tells get() that this setup has run.
  pivot_cache_.resize(round_count_);
  // Round 300, for example, reuses digest 44.
  for (uint32_t r = 0; r < round_count_; ++r)
    pivot_cache_[r] = static_cast<uint32_t>(pivot_from_digest(digests[r % 256].data(), index_count_));
  source_cache_.resize(round_count_);
}

const uint8_t* ComputeShuffledIndex::source_digest(uint32_t round, uint32_t block) {
  std::vector<Page>& directory = source_cache_[round];
  const uint32_t page_number = block >> kPageBits;
  if (page_number >= directory.size()) directory.resize(page_number + 1);
  Page& page = directory[page_number];
  if (!page) page = std::make_unique<uint32_t[]>(kPageBlocks);  // zeroed: all absent
  uint32_t& slot = page[block & (kPageBlocks - 1)];
  // Slots hold the digest's position plus one, leaving 0 to mean absent; the first digest stored
  // gets slot value 1.
  if (slot == 0) {
    uint8_t tail[5] = {static_cast<uint8_t>(round), static_cast<uint8_t>(block), static_cast<uint8_t>(block >> 8),
                       static_cast<uint8_t>(block >> 16), static_cast<uint8_t>(block >> 24)};
    Digest& digest = source_digests_.emplace_back();
    kernel_->hash_prefixed(prefix_, tail, sizeof(tail), 1, digest.data());
    slot = static_cast<uint32_t>(source_digests_.size());
  }
  return source_digests_[slot - 1].data();
}

uint32_t ComputeShuffledIndex::get(uint32_t index) {
  // With no rounds the index count is never used; otherwise it must be nonzero, as get() divides
  // by it.
  if (round_count_ == 0) return index;
  if (pivot_cache_.empty()) fill_pivots();
  const uint64_t n = index_count_;
  uint64_t current = index;
  for (uint32_t r = 0; r < round_count_; ++r) {
    const uint64_t pivot = pivot_cache_[r];
    // Adding n first keeps the unsigned subtraction from wrapping for current < n: with n = 10,
    // pivot 3 and current 7, flip is 6.
    const uint64_t flip = (pivot + n - current) % n;
    // Both partners must read the same decision bit, or two indices could land on one place.
    // Above, 7 flips to 6 and 6 to 7, and both use position 7.
    const uint64_t position = std::max(current, flip);
    const uint8_t* source = source_digest(r, static_cast<uint32_t>(position / kPositionsPerBlock));
    if (source_bit(source, position)) current = flip;
  }
  return static_cast<uint32_t>(current);
}

}  // namespace vshuffle

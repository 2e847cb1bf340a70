// The single-index shuffle: where one index goes under the whole-list shuffle's permutation, for one
// seed, index count and round count, with caches so that every digest drawn for one query serves all
// later queries of the same record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "kernels/sha256.h"
#include "core/shuffle_hash.h"

namespace vshuffle {

class ComputeShuffledIndex {
 public:
  // The seed is 32 bytes; callers check that. Takes no digest and cannot fail.
  ComputeShuffledIndex(const uint8_t seed[kSeedSize], uint32_t index_count, uint32_t round_count,
                       const sha256::Kernel& kernel = sha256::active_kernel());

  ComputeShuffledIndex(const ComputeShuffledIndex&) = delete;
  ComputeShuffledIndex& operator=(const ComputeShuffledIndex&) = delete;

  // The consensus compute_shuffled_index(index, index_count, seed) with round_count rounds. For an
  // index below index_count the result is below index_count. An index at or above index_count runs
  // the same steps (flip = (pivot + index_count - index) mod index_count in 64-bit arithmetic), so it
  // returns index itself when every round leaves it, else a value below index_count.
  // Requires index_count >= 1 unless round_count is 0. Not thread-safe: it fills the caches.
  uint32_t get(uint32_t index);

  uint32_t index_count() const noexcept { return index_count_; }
  uint32_t round_count() const noexcept { return round_count_; }
  // Digests the caches hold, for tests of the caching rules.
  size_t cached_pivots() const noexcept { return pivot_cache_.size(); }
  size_t cached_sources() const noexcept { return source_count_; }

 private:
  // Source digests live in pages of kPageBlocks consecutive blocks of one round, found through a
  // per-round directory: a warm lookup is two dependent reads and no hashing, and memory grows only
  // with the pages that queries touch (about half a KiB each).
  static constexpr uint32_t kPageBits = 4;
  static constexpr uint32_t kPageBlocks = 1u << kPageBits;
  struct Page {
    uint64_t present = 0;  // bit b: digests[b] has been taken
    Digest digests[kPageBlocks];
  };

  void fill_pivots();
  const uint8_t* source_digest(uint32_t round, uint32_t block);
  uint64_t flip_of(uint32_t round, uint64_t index) const noexcept;
  // Starts loading the digest that round `round` would read for `index`, if it is cached.
  void prefetch_source(uint32_t round, uint64_t index) const noexcept;

  sha256::PrefixState prefix_;
  const sha256::Kernel* kernel_;
  uint32_t index_count_;
  uint32_t round_count_;
  size_t source_count_ = 0;
  // index -> answer + 1 (0: not asked yet), for index counts up to kMaxRememberedAnswers. Allocated
  // zeroed by the first get; the system hands out its pages only as queries write to them, so the
  // memory in use follows the indices asked. A repeated query is then one read.
  static constexpr uint32_t kMaxRememberedAnswers = 1u << 24;
  struct FreeAnswers {
    void operator()(uint32_t* p) const noexcept;
  };
  std::unique_ptr<uint32_t[], FreeAnswers> answers_;
  // round -> pivot; every round's pivot is taken by the first get.
  std::vector<uint32_t> pivot_cache_;
  // round -> page directory -> page of source digests.
  std::vector<std::vector<Page*>> source_cache_;
  // Pages come from a few large chunks, so that a warm pass over many of them does not miss the
  // TLB on every round.
  Page* allocate_page();
  struct ChunkFree {
    void operator()(void* p) const noexcept;
  };
  std::vector<std::unique_ptr<void, ChunkFree>> chunks_;
  size_t chunk_pages_left_ = 0;
  Page* next_page_ = nullptr;
};

}  // namespace vshuffle

// The single-index shuffle: where one index goes under the whole-list shuffle's permutation, for one
// seed, index count and round count. Answers are remembered, and once queries come back to the same
// digests often enough, the source digests drawn for one query serve later ones, both in tables of
// bounded size.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/shuffle_hash.h"
#include "kernels/sha256/sha256.h"

namespace vshuffle {

class IndexShuffler {
 public:
  // What the caches of one shuffler may hold at once, growth included. Past it they start again
  // empty; answers never depend on what is cached.
  static constexpr size_t kDefaultCacheBytes = size_t{48} << 20;
  // The most digests one step of a query without the source cache hashes at once: four rounds' worth.
  static constexpr size_t kMaxSpeculation = 15;

  // The seed is 32 bytes; callers check that. Takes no digest, allocates nothing and cannot fail.
  IndexShuffler(const uint8_t seed[kSeedSize], uint32_t index_count, uint32_t round_count,
                const sha256::Kernel& kernel = sha256::active_kernel(), size_t cache_bytes = kDefaultCacheBytes);
  ~IndexShuffler();

  IndexShuffler(const IndexShuffler&) = delete;
  IndexShuffler& operator=(const IndexShuffler&) = delete;

  // The consensus compute_shuffled_index(index, index_count, seed) with round_count rounds. For an
  // index below index_count the result is below index_count. An index at or above index_count runs
  // the same steps (flip = (pivot + index_count - index) mod index_count in 64-bit arithmetic), so it
  // returns index itself when every round leaves it, else a value below index_count.
  // Requires index_count >= 1 unless round_count is 0. Not thread-safe: it fills the caches.
  uint32_t get(uint32_t index);

  uint32_t index_count() const noexcept { return index_count_; }
  uint32_t round_count() const noexcept { return round_count_; }

  // Bytes the caches hold now, for the engine's view of native memory.
  size_t cache_bytes() const noexcept {
    return sources_.bytes() + answers_.bytes() + (dense_answers_ != nullptr ? size_t{index_count_} * 4 : 0);
  }
  // For tests of the caching rules.
  size_t cached_pivots() const noexcept { return pivot_count_; }
  size_t cached_sources() const noexcept { return sources_.size(); }
  size_t remembered_answers() const noexcept { return dense_answers_ != nullptr ? dense_count_ : answers_.size(); }

 private:
  // Open addressing with linear probing. A slot's key is stored inverted so that all-zero memory is
  // an empty table; the one key whose inverse is 0 is never stored.
  template <class Slot>
  class Table {
   public:
    Table(size_t max_bytes, size_t min_capacity) noexcept;
    ~Table();
    Table(const Table&) = delete;
    Table& operator=(const Table&) = delete;

    Slot* find(uint32_t key) const noexcept;
    // The slot for a key that find() missed, or null when there is no memory for it. Marks it taken;
    // the caller fills the value.
    Slot* insert(uint32_t key) noexcept;
    void prefetch(uint32_t key) const noexcept;

    size_t size() const noexcept { return count_; }
    // Every stored slot, in no particular order.
    template <class Visit>
    void for_each(const Visit& visit) const {
      for (size_t i = 0; i < capacity_; ++i)
        if (slots_[i].inverted_key != 0) visit(~slots_[i].inverted_key, slots_[i]);
    }
    void release() noexcept;
    size_t bytes() const noexcept { return capacity_ * sizeof(Slot); }

   private:
    size_t home(uint32_t key) const noexcept {
      return static_cast<size_t>((uint64_t{key} * 0x9E3779B97F4A7C15ull) >> shift_);
    }
    bool grow() noexcept;

    Slot* slots_ = nullptr;
    size_t capacity_ = 0;  // a power of two, or 0 before the first insert
    size_t count_ = 0;
    unsigned shift_ = 64;
    size_t min_capacity_;
    size_t max_capacity_;
  };

  struct SourceSlot {
    uint32_t inverted_key;  // ~(round byte << 24 | block)
    uint8_t digest[sha256::kDigestSize];
  };
  struct AnswerSlot {
    uint32_t inverted_key;  // ~index
    uint32_t answer;
  };

  // Pivots of rounds first to first + count - 1, below 256.
  void fill_pivots(uint32_t first, uint32_t count) noexcept;
  static uint32_t source_key(uint32_t round, uint64_t position) noexcept {
    return (round & 0xFFu) << 24 | static_cast<uint32_t>(position / kPositionsPerBlock);
  }
  uint64_t flip_of(uint32_t round, uint64_t index) const noexcept;
  // The source digest of a key, from the cache or hashed into it (or into `scratch` if there is no
  // room).
  const uint8_t* source_digest(uint32_t key, uint8_t* scratch) noexcept;
  // Every round of one query from `current` on, with the source cache, or hashing every digest.
  uint64_t cached_rounds(uint64_t current) noexcept;
  uint64_t hashed_rounds(uint64_t current) const noexcept;
  // hashed_rounds for a kernel that hashes ahead nothing, on the first query: it fills the pivots
  // as it goes.
  uint64_t first_hashed_rounds(uint64_t current) noexcept;
  void hash_source(uint32_t key, uint8_t* out) const noexcept;

  sha256::PrefixState prefix_;
  const sha256::Kernel* kernel_;
  sha256::PrefixHasher hash_source_;
  uint32_t index_count_;
  uint32_t round_count_;
  // Pivots depend only on the round byte, so at most 256 exist.
  uint32_t pivot_count_ = 0;
  // Keeping a source digest costs a table insert and, in fresh memory, a page fault per 128 digests:
  // it pays only once later queries come back to the same (round, block) often. Queries at random
  // positions find a given round's block visited at a rate of about 1 - e^(-q / B) after q queries,
  // B blocks a round; so sources are kept from the B-th hashed query on, when the digests hashed
  // without keeping them have cost as much as keeping them all would, and the rate has passed 60%.
  uint32_t cache_sources_after_;
  uint32_t hashed_queries_ = 0;
  bool cache_sources_ = false;
  // Rounds past the first that a query without the cache hashes in the same kernel call, for either
  // outcome of the rounds before them: 0 for a kernel of one lane, 1 for four lanes, 3 for sixteen.
  uint32_t speculation_depth_;
  uint32_t pivots_[256];
  Table<SourceSlot> sources_;
  Table<AnswerSlot> answers_;
  // Once a good part of all indices has been asked, answer + 1 per index (0: not asked), which is
  // then smaller than the table; within the answers' share of the cap only.
  uint32_t* dense_answers_ = nullptr;
  size_t dense_count_ = 0;
  size_t dense_limit_bytes_;
  void remember(uint32_t index, uint32_t answer) noexcept;
};

}  // namespace vshuffle

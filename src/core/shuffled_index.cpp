#include "core/shuffled_index.h"

#include <algorithm>
#include <cstdlib>
#include <new>

#include "core/result.h"
#include "kernels/fatal.h"

#if defined(__linux__)
#include <sys/mman.h>
#endif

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
  pivot_cache_.resize(round_count_);
  for (uint32_t r = 0; r < round_count_; ++r)
    pivot_cache_[r] = static_cast<uint32_t>(pivot_from_digest(digests[r % 256].data(), index_count_));
  source_cache_.resize(round_count_);
  if (index_count_ <= kMaxRememberedAnswers) {
    answers_.reset(static_cast<uint32_t*>(std::calloc(index_count_, sizeof(uint32_t))));
    if (answers_ == nullptr) fatal("out of memory for the answers of a single-index shuffler");
  }
}

void ComputeShuffledIndex::FreeAnswers::operator()(uint32_t* p) const noexcept { std::free(p); }

const uint8_t* ComputeShuffledIndex::source_digest(uint32_t round, uint32_t block) {
  std::vector<Page*>& directory = source_cache_[round];
  const uint32_t page_number = block >> kPageBits;
  if (page_number >= directory.size()) [[unlikely]]
    directory.resize(page_number + 1);
  Page*& page = directory[page_number];
  if (page == nullptr) [[unlikely]]
    page = allocate_page();
  const uint32_t slot = block & (kPageBlocks - 1);
  uint8_t* digest = page->digests[slot].data();
  if (!((page->present >> slot) & 1)) [[unlikely]] {
    const uint8_t tail[5] = {static_cast<uint8_t>(round), static_cast<uint8_t>(block),
                             static_cast<uint8_t>(block >> 8), static_cast<uint8_t>(block >> 16),
                             static_cast<uint8_t>(block >> 24)};
    kernel_->hash_prefixed(prefix_, tail, sizeof(tail), 1, digest);
    page->present |= uint64_t{1} << slot;
    ++source_count_;
  }
  return digest;
}

void ComputeShuffledIndex::ChunkFree::operator()(void* p) const noexcept { std::free(p); }

ComputeShuffledIndex::Page* ComputeShuffledIndex::allocate_page() {
  if (chunk_pages_left_ == 0) {
    // Chunks double from 64 pages up to a 2 MiB huge page's worth.
    constexpr size_t kHugePage = size_t{2} << 20;
    const size_t doublings = std::min<size_t>(chunks_.size(), 10);
    const size_t pages = std::min<size_t>(size_t{64} << doublings, kHugePage / sizeof(Page));
    const size_t bytes = (pages * sizeof(Page) + 4095) / 4096 * 4096;
    const size_t alignment = bytes >= kHugePage / 2 ? kHugePage : 4096;
    void* chunk = std::aligned_alloc(alignment, (bytes + alignment - 1) / alignment * alignment);
    if (chunk == nullptr) fatal("out of memory for the source digest cache");
#if defined(__linux__)
    if (alignment == kHugePage) madvise(chunk, kHugePage, MADV_HUGEPAGE);
#endif
    chunks_.emplace_back(chunk);
    next_page_ = static_cast<Page*>(chunk);
    chunk_pages_left_ = pages;
  }
  --chunk_pages_left_;
  return new (next_page_++) Page;  // default-initialised: only `present` is cleared
}

uint64_t ComputeShuffledIndex::flip_of(uint32_t round, uint64_t index) const noexcept {
  const uint64_t n = index_count_;
  const uint64_t pivot = pivot_cache_[round];
  // (pivot + n - index) mod n without a division; an index at or above n (outside the permutation)
  // takes the general path.
  if (index < n) [[likely]]
    return index <= pivot ? pivot - index : pivot + n - index;
  return (pivot + n - index) % n;
}

void ComputeShuffledIndex::prefetch_source(uint32_t round, uint64_t index) const noexcept {
  const uint64_t position = std::max(index, flip_of(round, index));
  const auto block = static_cast<uint32_t>(position / kPositionsPerBlock);
  const std::vector<Page*>& directory = source_cache_[round];
  const uint32_t page_number = block >> kPageBits;
  if (page_number < directory.size() && directory[page_number] != nullptr) {
#if defined(__GNUC__) || defined(__clang__)
    __builtin_prefetch(directory[page_number]->digests[block & (kPageBlocks - 1)].data());
#endif
  }
}

uint32_t ComputeShuffledIndex::get(uint32_t index) {
  if (round_count_ == 0) return index;
  if (pivot_cache_.empty()) fill_pivots();
  const bool remembered = answers_ != nullptr && index < index_count_;
  if (remembered && answers_[index] != 0) return answers_[index] - 1;
  uint64_t current = index;
  for (uint32_t r = 0; r < round_count_; ++r) {
    const uint64_t flip = flip_of(r, current);
    const uint64_t position = std::max(current, flip);
    // Each round's digest depends on the previous round's bit, so a warm query is a chain of cache
    // misses; loading what both outcomes of this round would read next overlaps them.
    if (r + 1 < round_count_) {
      prefetch_source(r + 1, current);
      prefetch_source(r + 1, flip);
    }
    const uint8_t* source = source_digest(r, static_cast<uint32_t>(position / kPositionsPerBlock));
    if (source_bit(source, position)) current = flip;
  }
  if (remembered) answers_[index] = static_cast<uint32_t>(current) + 1;
  return static_cast<uint32_t>(current);
}

}  // namespace vshuffle

#include "core/owned_buffer.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/pages.h"
#include "platform/threads.h"

namespace vshuffle {

namespace memory {

namespace {

// Blocks from this size up are written whole right after they are taken (list copies, results).
constexpr size_t kLargeBlock = size_t{1} << 20;

// Where the allocator hands back memory the system has already given it, a large block costs
// nothing more than its writes; where the memory is fresh, the first writes fault once per page, a
// thousand times for a million indices, which costs more than the last rounds of a shuffle. Asking
// for the missing pages in one call is much cheaper; the advice walks every page, resident or not,
// at a cost close to a fault each, so memory the allocator reuses is left alone. One sample page
// per 256 tells which case this is.
bool mostly_missing(uintptr_t start, size_t pages, size_t page) noexcept {
  size_t sampled = 0, present = 0;
  for (size_t k = 0; k < pages && sampled < 64; k += 256, ++sampled) {
    const platform::Residency residency = platform::page_residency(reinterpret_cast<void*>(start + k * page));
    if (residency == platform::Residency::unknown) return false;
    present += residency == platform::Residency::present;
  }
  return present * 2 < sampled;
}

// Faults are served in parallel by the kernel, so a fresh block is filled by a few threads, each
// claiming shares of whole pages, populating them and writing them. The calling thread claims
// shares too, and does them all where no helper started.
constexpr size_t kMaxFillThreads = 4;
constexpr size_t kMinShare = size_t{1} << 19;

struct Fill {
  char* data;
  const char* source;  // null: populate only
  size_t pages;
  size_t page;
  size_t shares;
  std::atomic<size_t> next_share{0};

  void claim_shares() noexcept {
    for (size_t k; (k = next_share.fetch_add(1, std::memory_order_relaxed)) < shares;) {
      const size_t from = (pages * k / shares) * page;
      const size_t to = (pages * (k + 1) / shares) * page;
      platform::populate_for_write(data + from, to - from);
      if (source != nullptr) std::memcpy(data + from, source + from, to - from);
    }
  }
};

// Returns false, having done nothing, where the block needs no population.
bool fill_fresh(void* data, const void* source, size_t bytes) noexcept {
  if (!platform::kCanPopulatePages || bytes < kLargeBlock) return false;
  const size_t page = platform::page_size();
  if (page == 0) return false;
  const uintptr_t begin = reinterpret_cast<uintptr_t>(data);
  const uintptr_t start = (begin + page - 1) & ~(page - 1);
  const uintptr_t end = (begin + bytes) & ~(page - 1);
  if (end <= start || !mostly_missing(start, (end - start) / page, page)) return false;
  // Whole pages per share; the unaligned head and tail go to the calling thread.
  const auto source_at = [&](uintptr_t at) {
    return source == nullptr ? nullptr : static_cast<const char*>(source) + (at - begin);
  };
  Fill fill{reinterpret_cast<char*>(start), source_at(start), (end - start) / page, page,
            std::min(kMaxFillThreads, std::max<size_t>(1, (end - start) / kMinShare))};
  auto claim = [&fill] { fill.claim_shares(); };
  platform::run_with_helpers(fill.shares - 1, claim, claim);
  if (source != nullptr) {
    std::memcpy(data, source, start - begin);
    std::memcpy(reinterpret_cast<char*>(end), source_at(end), begin + bytes - end);
  }
  return true;
}

}  // namespace

void* allocate(size_t bytes) noexcept {
  if (bytes == 0) return nullptr;
  void* data = std::malloc(bytes);
  if (data != nullptr) fill_fresh(data, nullptr, bytes);
  return data;
}

void* allocate_copy(const void* source, size_t bytes) noexcept {
  if (bytes == 0) return nullptr;
  void* data = std::malloc(bytes);
  if (data != nullptr && !fill_fresh(data, source, bytes)) std::memcpy(data, source, bytes);
  return data;
}

void release(void* data, size_t /*bytes*/) noexcept { std::free(data); }

}  // namespace memory

Error allocation_failure(std::string_view what, size_t bytes) {
  std::string reason = "Could not allocate ";
  reason += std::to_string(bytes);
  reason += " bytes for ";
  reason += what;
  return make_error(Status::GenericFailure, std::move(reason));
}

}  // namespace vshuffle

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

// The advice walks every page, resident or not, at a cost close to a fault each, so memory the
// allocator reuses is left alone. One sample page per 256 tells which case this is.
bool mostly_missing(uintptr_t start, size_t pages, size_t page) noexcept {
  size_t sampled = 0, present = 0;
  for (size_t k = 0; k < pages && sampled < 64; k += 256, ++sampled) {
    const platform::Residency residency = platform::page_residency(reinterpret_cast<void*>(start + k * page));
    if (residency == platform::Residency::unknown) return false;
    present += residency == platform::Residency::present;
  }
  return present * 2 < sampled;
}

// Faults are served in parallel by the kernel, so a fresh block is filled by a few threads.
constexpr size_t kMaxFillThreads = 4;
constexpr size_t kMinShare = size_t{1} << 19;

// Returns false, having done nothing, where the block needs no population.
bool fill_fresh(void* data, const void* source, size_t bytes) noexcept {
  if (!platform::kCanPopulatePages || bytes < kLargeBlock) return false;
  const BlockFill fill(data, source, bytes, std::max(kMinShare, bytes / kMaxFillThreads));
  if (!fill.fresh()) return false;
  std::atomic<size_t> next{0};
  auto claim = [&] {
    for (size_t k; (k = next.fetch_add(1, std::memory_order_relaxed)) < fill.shares();) fill.fill_share(k);
  };
  platform::run_with_helpers(fill.shares() - 1, claim, claim);
  return true;
}

// Blocks from this size up start on a huge page boundary and end on one, so that all of them can
// be backed by huge pages, whatever the allocator would have put beside them. Below it the
// allocator's own blocks win: glibc hands a freed block of a few MiB back to the next request of
// its size, already backed, while an aligned one comes fresh from the system each time (a 4 MiB
// copy took 260-310 us that way against 100 us; from 8 MiB up the aligned block was the faster,
// 0.65x at 8 MiB and 0.12x at 32 MiB, and its rounds were no slower).
#if defined(VSHUFFLE_HUGE_PAGES)
constexpr size_t kHugeBlockFrom = size_t{8} << 20;
#endif

void* take(size_t bytes) noexcept {
  constexpr size_t huge = platform::kHugePageSize;
#if defined(VSHUFFLE_HUGE_PAGES)
  if (huge != 0 && bytes >= kHugeBlockFrom) {
    void* data = nullptr;
    if (posix_memalign(&data, huge, (bytes + huge - 1) & ~(huge - 1)) != 0) return nullptr;
    platform::advise_huge_pages(data, bytes);
    return data;
  }
#endif
  (void)huge;
  return std::malloc(bytes);
}

}  // namespace

BlockFill::BlockFill(void* data, const void* source, size_t bytes, size_t share_bytes) noexcept
    : data_(static_cast<char*>(data)),
      source_(static_cast<const char*>(source)),
      bytes_(bytes),
      page_(platform::kCanPopulatePages && bytes >= kLargeBlock ? platform::page_size() : 0),
      shares_(bytes == 0 ? 0 : std::max<size_t>(1, bytes / std::max<size_t>(share_bytes, 1))),
      fresh_(false) {
  if (page_ == 0) return;
  const uintptr_t begin = reinterpret_cast<uintptr_t>(data_);
  const uintptr_t start = (begin + page_ - 1) & ~(page_ - 1);
  const uintptr_t end = (begin + bytes_) & ~(page_ - 1);
  // No huge-page advice here: the block may be the JavaScript engine's, and on a virtual machine a
  // freed 2 MiB page goes back to the host, so the next block's first touch waits for it to be
  // zeroed afresh (5-30 ms tails on a call of 8 ms). Its pages fault in parallel instead.
  fresh_ = end > start && mostly_missing(start, (end - start) / page_, page_);
}

// Share boundaries fall on pages, so that each page is asked for by one share.
uintptr_t BlockFill::cut(size_t share) const noexcept {
  const uintptr_t begin = reinterpret_cast<uintptr_t>(data_);
  if (share == 0) return begin;
  if (share >= shares_) return begin + bytes_;
  const uintptr_t at = begin + bytes_ / shares_ * share;
  return page_ == 0 ? at : std::max(begin, at & ~(page_ - 1));
}

void BlockFill::fill_share(size_t share) const noexcept {
  const uintptr_t from = cut(share);
  const uintptr_t to = cut(share + 1);
  if (fresh_) {
    const uintptr_t start = (from + page_ - 1) & ~(page_ - 1);
    const uintptr_t end = to & ~(page_ - 1);
    if (end > start) platform::populate_for_write(reinterpret_cast<void*>(start), end - start);
  }
  if (source_ != nullptr && to > from)
    std::memcpy(reinterpret_cast<void*>(from), source_ + (from - reinterpret_cast<uintptr_t>(data_)), to - from);
}

void* allocate(size_t bytes) noexcept {
  if (bytes == 0) return nullptr;
  void* data = take(bytes);
  if (data != nullptr) fill_fresh(data, nullptr, bytes);
  return data;
}

void* allocate_copy(const void* source, size_t bytes) noexcept {
  if (bytes == 0) return nullptr;
  void* data = take(bytes);
  if (data != nullptr && !fill_fresh(data, source, bytes)) std::memcpy(data, source, bytes);
  return data;
}

void* allocate_for_fill(size_t bytes) noexcept { return bytes == 0 ? nullptr : take(bytes); }

void release(void* data, size_t /*bytes*/) noexcept { std::free(data); }

bool available(size_t bytes) noexcept {
  // A block this small is there unless the process is about to fail anyway.
  if (bytes < (size_t{64} << 10)) return true;
  void* data = std::malloc(bytes);
  std::free(data);
  return data != nullptr;
}

}  // namespace memory

Error allocation_failure(std::string_view what, size_t bytes) {
  std::string reason = "Could not allocate ";
  reason += std::to_string(bytes);
  reason += " bytes for ";
  reason += what;
  return make_error(Status::GenericFailure, std::move(reason));
}

}  // namespace vshuffle

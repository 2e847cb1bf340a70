#include "core/owned_buffer.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

#if defined(__linux__)
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace vshuffle {

namespace memory {

namespace {

#if defined(__linux__) && defined(MADV_POPULATE_WRITE) && !defined(__EMSCRIPTEN__)
#define VSHUFFLE_POPULATE 1
#endif

#if defined(VSHUFFLE_POPULATE)

// Blocks from this size up are written whole right after they are taken (list copies, results).
constexpr size_t kLargeBlock = size_t{1} << 20;

// Where the allocator hands back memory the system has already given it, a large block costs
// nothing more than its writes; where the memory is fresh, the first writes fault once per page, a
// thousand times for a million indices, which costs more than the last rounds of a shuffle. Asking
// for the missing pages in one call is much cheaper; the advice walks every page, resident or not,
// at a cost close to a fault each, so memory the allocator reuses is left alone. One sample page
// per 256 tells which case this is.
bool mostly_missing(uintptr_t start, size_t pages, uintptr_t page) noexcept {
  unsigned char resident = 0;
  size_t sampled = 0, present = 0;
  for (size_t k = 0; k < pages && sampled < 64; k += 256, ++sampled) {
    if (mincore(reinterpret_cast<void*>(start + k * page), page, &resident) != 0) return false;
    present += resident & 1;
  }
  return present * 2 < sampled;
}

// Faults are served in parallel by the kernel, so a fresh block is filled by a few threads, each
// populating and writing its own share. Bounded, and every thread is joined before the block is
// handed out; a thread that cannot be started leaves its share to the calling thread.
constexpr size_t kMaxFillThreads = 4;
constexpr size_t kMinShare = size_t{1} << 19;

struct FillShare {
  char* data;
  const char* source;
  size_t bytes;
};

void fill_share(const FillShare& share) noexcept {
  // Kernels before Linux 5.14 refuse the advice, and the pages then fault as they are written.
  madvise(share.data, share.bytes, MADV_POPULATE_WRITE);
  if (share.source != nullptr) std::memcpy(share.data, share.source, share.bytes);
}

void* run_fill_share(void* share) {
  fill_share(*static_cast<const FillShare*>(share));
  return nullptr;
}

// Returns false, having done nothing, where the block needs no population.
bool fill_fresh(void* data, const void* source, size_t bytes) noexcept {
  if (bytes < kLargeBlock) return false;
  const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const uintptr_t begin = reinterpret_cast<uintptr_t>(data);
  const uintptr_t start = (begin + page - 1) & ~(page - 1);
  const uintptr_t end = (begin + bytes) & ~(page - 1);
  if (end <= start || !mostly_missing(start, (end - start) / page, page)) return false;
  // Whole pages per share; the unaligned head and tail go to the calling thread.
  const size_t pages = (end - start) / page;
  const size_t shares = std::min(kMaxFillThreads, std::max<size_t>(1, (end - start) / kMinShare));
  const auto source_at = [&](uintptr_t at) {
    return source == nullptr ? nullptr : static_cast<const char*>(source) + (at - begin);
  };
  FillShare share[kMaxFillThreads];
  for (size_t k = 0; k < shares; ++k) {
    const uintptr_t from = start + (pages * k / shares) * page;
    const uintptr_t to = start + (pages * (k + 1) / shares) * page;
    share[k] = {reinterpret_cast<char*>(from), source_at(from), to - from};
  }
  pthread_t thread[kMaxFillThreads];
  bool started[kMaxFillThreads] = {};
  for (size_t k = 1; k < shares; ++k) started[k] = pthread_create(&thread[k], nullptr, run_fill_share, &share[k]) == 0;
  fill_share(share[0]);
  for (size_t k = 1; k < shares; ++k) {
    if (started[k])
      pthread_join(thread[k], nullptr);
    else
      fill_share(share[k]);
  }
  if (source != nullptr) {
    std::memcpy(data, source, start - begin);
    std::memcpy(reinterpret_cast<char*>(end), source_at(end), begin + bytes - end);
  }
  return true;
}

#else

bool fill_fresh(void*, const void*, size_t) noexcept { return false; }

#endif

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

/*
 * Turns paging queries and hints into calls that cannot fail: a refused query gives 0 or unknown,
 * a refused hint is dropped, and builds lacking the calls get stubs with those same answers.
 */
#include "platform/pages.h"

#include <cstdint>

#if defined(VSHUFFLE_POPULATE_PAGES)
#include <unistd.h>
#endif

namespace vshuffle::platform {

#if defined(VSHUFFLE_POPULATE_PAGES)

size_t page_size() noexcept {
  const long size = sysconf(_SC_PAGESIZE);
  return size > 0 ? static_cast<size_t>(size) : 0;
}

Residency page_residency(const void* page) noexcept {
  unsigned char resident = 0;
  if (mincore(const_cast<void*>(page), 1, &resident) != 0) return Residency::unknown;
  return (resident & 1) != 0 ? Residency::present : Residency::missing;
}

void populate_for_write(void* start, size_t bytes) noexcept { madvise(start, bytes, MADV_POPULATE_WRITE); }

#else

size_t page_size() noexcept { return 0; }
Residency page_residency(const void*) noexcept { return Residency::unknown; }
void populate_for_write(void*, size_t) noexcept {}

#endif

#if defined(VSHUFFLE_HUGE_PAGES)

void advise_huge_pages(void* start, size_t bytes) noexcept {
  // Rounds the start up and the end down, so nothing outside the block is advised: 4 MiB starting
  // at 1 MiB gives 2 to 4 MiB. A block holding no whole huge page is skipped.
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(start) + kHugePageSize - 1) & ~(kHugePageSize - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(start) + bytes) & ~(kHugePageSize - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

#else

void advise_huge_pages(void*, size_t) noexcept {}

#endif

}  // namespace vshuffle::platform

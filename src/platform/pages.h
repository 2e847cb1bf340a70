// What the operating system can say about the pages of a block and do with them ahead of the first
// writes. Where a call does not exist (WebAssembly, Windows, macOS, older Linux headers), it says
// so rather than fail.
#pragma once

#include <cstddef>

#if defined(__linux__) && !defined(__EMSCRIPTEN__)
#include <sys/mman.h>
#if defined(MADV_POPULATE_WRITE)
#define VSHUFFLE_POPULATE_PAGES 1
#endif
#if defined(MADV_HUGEPAGE)
#define VSHUFFLE_HUGE_PAGES 1
#endif
#endif

namespace vshuffle::platform {

// Whether populate_for_write can do anything in this build; page_size and page_residency are only
// asked where it can.
#if defined(VSHUFFLE_POPULATE_PAGES)
inline constexpr bool kCanPopulatePages = true;
#else
inline constexpr bool kCanPopulatePages = false;
#endif

// The system's page size in bytes; 0 where it cannot tell.
size_t page_size() noexcept;

enum class Residency { present, missing, unknown };

// Whether the page that starts at `page` has memory behind it yet.
Residency page_residency(const void* page) noexcept;

// Asks for the pages of [start, start + bytes), both page-aligned, to be backed and writable now, in
// one call rather than one fault per page. Kernels before Linux 5.14 refuse; the pages then fault as
// they are written, which is what happens without the call.
void populate_for_write(void* start, size_t bytes) noexcept;

// The size of the transparent huge pages that advise_huge_pages asks for; blocks of this size and
// up are worth aligning to it. 0 where the system has none we can ask for.
#if defined(VSHUFFLE_HUGE_PAGES)
inline constexpr size_t kHugePageSize = size_t{2} << 20;
#else
inline constexpr size_t kHugePageSize = 0;
#endif

// Asks for the huge-page-aligned part of [start, start + bytes) to be backed by huge pages when its
// pages are first touched: one fault per 2 MiB instead of 512, and a walk over the block that
// misses the TLB far less. Memory already backed stays as it is. Does nothing where huge pages are
// off or unknown.
void advise_huge_pages(void* start, size_t bytes) noexcept;

}  // namespace vshuffle::platform

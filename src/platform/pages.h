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

}  // namespace vshuffle::platform

// The over-aligned new and delete (CXXABI_1.3.11, GCC 7), of one object and of arrays, which every
// new of cache-line-aligned objects asks for, defined here for builds on libstdc++, so that the
// binary needs no more of its C++ runtime than the oldest systems it supports have (GLIBCXX_3.4.18
// and CXXABI_1.3.7, GCC 4.8.0's, as on glibc 2.17 systems). Sized delete, the other call GCC 4.8's
// runtime lacks, is left out of the build (-fno-sized-deallocation). test/linux-binaries.test.mjs
// checks each Linux binary's needs.
// src/binding/exports.map keeps these inside the binary: the host and other add-ons go on using
// their own.
//
// Not under the sanitizers, whose own allocation functions check that news and deletes match.
#include <cstddef>
#include <cstdlib>
#include <new>

#include "platform/sanitized.h"

#if defined(__GLIBCXX__) && defined(__linux__) && !defined(VSHUFFLE_SANITIZED)

void* operator new(std::size_t bytes, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  std::size_t align = static_cast<std::size_t>(alignment);
  if (align < sizeof(void*)) align = sizeof(void*);
  void* p = nullptr;
  return posix_memalign(&p, align, bytes == 0 ? 1 : bytes) == 0 ? p : nullptr;
}

void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }

void* operator new[](std::size_t bytes, std::align_val_t alignment, const std::nothrow_t& tag) noexcept {
  return operator new(bytes, alignment, tag);
}

void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }

#endif

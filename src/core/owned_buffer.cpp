#include "core/owned_buffer.h"

#include <cstdint>
#include <cstdlib>
#include <string>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace vshuffle {

namespace memory {

namespace {

// A large block is written whole right after it is taken (a list copy, a result). Where the
// allocator hands back memory the system has already given it, that costs nothing more; where the
// memory is fresh, its first writes fault once per page, a thousand times for a million indices,
// which costs more than the last rounds of a shuffle. Asking for the missing pages in one call is
// much cheaper, and a no-op for pages already there. Kernels before Linux 5.14 refuse the advice,
// and the pages then fault as before.
void populate(void* data, size_t bytes) noexcept {
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
  constexpr size_t kPopulateFrom = size_t{1} << 20;
  if (bytes < kPopulateFrom) return;
  const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const uintptr_t start = (reinterpret_cast<uintptr_t>(data) + page - 1) & ~(page - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + bytes) & ~(page - 1);
  if (end <= start) return;
  // The advice walks every page, resident or not, at a cost close to a fault each; memory the
  // allocator hands back from its own pool is mostly resident already and is left alone. One sample
  // page per 256 tells which case this is.
  const size_t pages = (end - start) / page;
  unsigned char resident[64];
  size_t sampled = 0, present = 0;
  for (size_t k = 0; k < pages && sampled < sizeof(resident); k += 256, ++sampled) {
    if (mincore(reinterpret_cast<void*>(start + k * page), page, &resident[sampled]) != 0) return;
    present += resident[sampled] & 1;
  }
  if (present * 2 >= sampled) return;
  madvise(reinterpret_cast<void*>(start), end - start, MADV_POPULATE_WRITE);
#else
  (void)data;
  (void)bytes;
#endif
}

}  // namespace

void* allocate(size_t bytes) noexcept {
  if (bytes == 0) return nullptr;
  void* data = std::malloc(bytes);
  if (data != nullptr) populate(data, bytes);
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

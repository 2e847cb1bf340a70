#include "core/owned_buffer.h"

#include <cstdlib>
#include <string>

namespace vshuffle {

namespace memory {

void* allocate(size_t bytes) noexcept { return bytes == 0 ? nullptr : std::malloc(bytes); }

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

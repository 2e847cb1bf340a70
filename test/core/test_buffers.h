// Moving between the vectors the tests build and the owned buffers the core takes and returns.
#pragma once

#include <cstdlib>
#include <span>
#include <vector>

#include "core/owned_buffer.h"

template <class T>
vshuffle::OwnedBuffer<T> owned(const std::vector<T>& values) {
  auto buffer = vshuffle::OwnedBuffer<T>::copy_of(std::span<const T>(values), "a test list");
  if (!buffer) std::abort();
  return std::move(buffer).value();
}

template <class T>
std::vector<T> to_vector(const vshuffle::OwnedBuffer<T>& buffer) {
  return std::vector<T>(buffer.begin(), buffer.end());
}

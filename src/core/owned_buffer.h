// Memory whose size a caller controls (list copies, results, selection working sets) is taken and
// given back here and nowhere else. Running out of it is a value, a GenericFailure that names what
// could not be allocated and how many bytes: never an exception (the add-on is built without them,
// and a WebAssembly build gets null from operator new) and never the end of the process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/result.h"

namespace vshuffle {

namespace memory {

// Null when the memory is not there (or bytes is 0); release takes the size the block was asked with.
void* allocate(size_t bytes) noexcept;
// A new block holding a copy of `bytes` bytes from `source`.
void* allocate_copy(const void* source, size_t bytes) noexcept;
// A new block that the caller writes whole at once, with a BlockFill: its pages are left as the
// allocator hands them over.
void* allocate_for_fill(size_t bytes) noexcept;
void release(void* data, size_t bytes) noexcept;
// Whether a block of `bytes` can be had now: taken and given back at once, before memory of that
// size is asked of someone who ends the process when there is none (a JavaScript engine asked for
// an ArrayBuffer), so that running out stays a value there too.
bool available(size_t bytes) noexcept;

// Filling a block that was just taken, in shares that any threads may take in any order, each
// once. Where the allocator hands back memory the system has already given it, a large block costs
// nothing more than its writes; where the memory is fresh, the first writes fault once per page, a
// thousand times for a million indices, which costs more than the last rounds of a shuffle. The
// shares of a fresh block ask for their pages in one call each, so that threads taking shares fault
// them in parallel.
class BlockFill {
 public:
  // `source` null: the pages are only made ready, for writes that follow.
  BlockFill(void* data, const void* source, size_t bytes, size_t share_bytes) noexcept;

  bool fresh() const noexcept { return fresh_; }
  size_t shares() const noexcept { return shares_; }
  void fill_share(size_t share) const noexcept;

 private:
  uintptr_t cut(size_t share) const noexcept;

  char* data_;
  const char* source_;
  size_t bytes_;
  size_t page_;
  size_t shares_;
  bool fresh_;
};

}  // namespace memory

// "Could not allocate <bytes> bytes for <what>".
Error allocation_failure(std::string_view what, size_t bytes);

// An owned array of trivially copyable elements with a fixed capacity, filled up to size().
template <class T>
class OwnedBuffer {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  using value_type = T;
  using iterator = T*;
  using const_iterator = const T*;

  OwnedBuffer() noexcept = default;
  OwnedBuffer(OwnedBuffer&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)),
        size_(std::exchange(other.size_, 0)),
        capacity_(std::exchange(other.capacity_, 0)) {}
  OwnedBuffer& operator=(OwnedBuffer&& other) noexcept {
    if (this != &other) {
      free();
      data_ = std::exchange(other.data_, nullptr);
      size_ = std::exchange(other.size_, 0);
      capacity_ = std::exchange(other.capacity_, 0);
    }
    return *this;
  }
  OwnedBuffer(const OwnedBuffer&) = delete;
  OwnedBuffer& operator=(const OwnedBuffer&) = delete;
  ~OwnedBuffer() { free(); }

  // Empty, with room for `capacity` elements.
  static Result<OwnedBuffer> with_capacity(size_t capacity, std::string_view what) {
    OwnedBuffer buffer;
    if (capacity == 0) return buffer;
    if (capacity > SIZE_MAX / sizeof(T)) return allocation_failure(what, SIZE_MAX);
    buffer.data_ = static_cast<T*>(memory::allocate(capacity * sizeof(T)));
    if (buffer.data_ == nullptr) return allocation_failure(what, capacity * sizeof(T));
    buffer.capacity_ = capacity;
    return buffer;
  }

  // `size` elements, not yet written: the caller fills them whole at once (with a BlockFill).
  static Result<OwnedBuffer> for_fill(size_t size, std::string_view what) {
    OwnedBuffer buffer;
    if (size == 0) return buffer;
    if (size > SIZE_MAX / sizeof(T)) return allocation_failure(what, SIZE_MAX);
    buffer.data_ = static_cast<T*>(memory::allocate_for_fill(size * sizeof(T)));
    if (buffer.data_ == nullptr) return allocation_failure(what, size * sizeof(T));
    buffer.size_ = buffer.capacity_ = size;
    return buffer;
  }

  static Result<OwnedBuffer> copy_of(std::span<const T> source, std::string_view what) {
    OwnedBuffer buffer;
    if (source.empty()) return buffer;
    buffer.data_ = static_cast<T*>(memory::allocate_copy(source.data(), source.size_bytes()));
    if (buffer.data_ == nullptr) return allocation_failure(what, source.size_bytes());
    buffer.size_ = buffer.capacity_ = source.size();
    return buffer;
  }

  // Moves the elements into a larger block; on a failure the buffer is left as it was.
  Result<void> grow_to(size_t capacity, std::string_view what) {
    if (capacity <= capacity_) return {};
    auto larger = with_capacity(capacity, what);
    if (!larger) return std::move(larger).error();
    if (size_ > 0) std::memcpy(larger.value().data_, data_, size_ * sizeof(T));
    larger.value().size_ = size_;
    *this = std::move(larger).value();
    return {};
  }

  T* data() noexcept { return data_; }
  const T* data() const noexcept { return data_; }
  size_t size() const noexcept { return size_; }
  size_t capacity() const noexcept { return capacity_; }
  bool empty() const noexcept { return size_ == 0; }
  T* begin() noexcept { return data_; }
  T* end() noexcept { return data_ + size_; }
  const T* begin() const noexcept { return data_; }
  const T* end() const noexcept { return data_ + size_; }
  T& operator[](size_t i) noexcept { return data_[i]; }
  const T& operator[](size_t i) const noexcept { return data_[i]; }
  operator std::span<T>() noexcept { return {data_, size_}; }
  operator std::span<const T>() const noexcept { return {data_, size_}; }

  // Within the capacity, which the caller has made sure of.
  void push_back(const T& value) noexcept { data_[size_++] = value; }
  // Within the capacity; new elements are left as the memory held them.
  void resize(size_t size) noexcept { size_ = size; }

  // Hands the block to a new owner, which gives it back with memory::release(data, bytes).
  struct Released {
    T* data;
    size_t size;
    size_t bytes;
  };
  Released release() noexcept {
    const Released released{data_, size_, capacity_ * sizeof(T)};
    data_ = nullptr;
    size_ = capacity_ = 0;
    return released;
  }

  friend bool operator==(const OwnedBuffer& a, const std::vector<T>& b) noexcept {
    return a.size_ == b.size() && (a.size_ == 0 || std::memcmp(a.data_, b.data(), a.size_ * sizeof(T)) == 0);
  }

 private:
  void free() noexcept {
    if (data_ != nullptr) memory::release(data_, capacity_ * sizeof(T));
    data_ = nullptr;
  }

  T* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

}  // namespace vshuffle

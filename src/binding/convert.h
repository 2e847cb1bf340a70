// Reading JavaScript arguments into native values and building JavaScript results, each operation
// returning a value or an Error with the host's status and a fixed reason.
#pragma once

#include <node_api.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "binding/error.h"
#include "core/result.h"

namespace vshuffle::binding {

template <size_t N>
struct CallArgs {
  napi_env env;
  napi_value this_arg;
  std::array<napi_value, N> argv;
};

// Missing arguments arrive as undefined (the host fills the slots); extra ones are not read.
template <size_t N>
Result<CallArgs<N>> read_call_args(napi_env env, napi_callback_info info) {
  CallArgs<N> args{env, nullptr, {}};
  size_t argc = N;
  const napi_status status = napi_get_cb_info(env, info, &argc, args.argv.data(), &args.this_arg, nullptr);
  if (status != napi_ok) return host_error(status, "Failed to initialize napi function call.");
  return args;
}

// A typed-array argument held alive by a strong reference while native code reads it in place.
// Released exactly once: by release_typed_array_arg, or failing that by the destructor.
template <class T>
class TypedArrayArg {
 public:
  TypedArrayArg(napi_env env, napi_ref ref, T* data, size_t length, size_t byte_offset)
      : env_(env), ref_(ref), data_(data), length_(length), byte_offset_(byte_offset) {}
  TypedArrayArg(TypedArrayArg&& other) noexcept
      : env_(other.env_), ref_(other.ref_), data_(other.data_), length_(other.length_),
        byte_offset_(other.byte_offset_) {
    other.ref_ = nullptr;
  }
  TypedArrayArg(const TypedArrayArg&) = delete;
  TypedArrayArg& operator=(const TypedArrayArg&) = delete;
  TypedArrayArg& operator=(TypedArrayArg&&) = delete;
  ~TypedArrayArg();

  // Empty for a null element pointer (a detached or zero-length buffer).
  std::span<const T> elements() const noexcept {
    return data_ == nullptr ? std::span<const T>() : std::span<const T>(data_, length_);
  }
  size_t byte_offset() const noexcept { return byte_offset_; }

 private:
  template <class U>
  friend void release_typed_array_arg(TypedArrayArg<U>& view);

  napi_env env_;
  napi_ref ref_;
  T* data_;
  size_t length_;
  size_t byte_offset_;
};

Result<TypedArrayArg<uint32_t>> read_uint32_array(napi_env env, napi_value value);
Result<TypedArrayArg<uint8_t>> read_uint8_array(napi_env env, napi_value value);

// Drops the hold; a failure is thrown into the environment at once (after any pending exception).
template <class T>
void release_typed_array_arg(TypedArrayArg<T>& view);
void release_reference(napi_env env, napi_ref& ref);

template <class T>
void release_typed_array_arg(TypedArrayArg<T>& view) {
  release_reference(view.env_, view.ref_);
}

template <class T>
TypedArrayArg<T>::~TypedArrayArg() {
  release_reference(env_, ref_);
}

// Borrowed slices: valid only until the callback returns; nothing is held.
Result<std::span<const uint8_t>> read_uint8_slice(napi_env env, napi_value value);
Result<std::span<const uint16_t>> read_uint16_slice(napi_env env, napi_value value);
Result<std::span<const uint32_t>> read_uint32_slice(napi_env env, napi_value value);

Result<uint32_t> read_uint32(napi_env env, napi_value value);
Result<int32_t> read_int32(napi_env env, napi_value value);
Result<int64_t> read_int64(napi_env env, napi_value value);

Result<napi_value> create_uint32(napi_env env, uint32_t value);
Result<napi_value> create_int32(napi_env env, int32_t value);
// Hands the vector to JavaScript as the memory of a new Uint32Array (a copy only where the host
// forbids external buffers). The vector is consumed either way.
Result<napi_value> create_uint32_array(napi_env env, std::vector<uint32_t> values);

}  // namespace vshuffle::binding

#include "binding/convert.h"

#include <cstring>
#include <string>
#include <string_view>

namespace vshuffle::binding {

namespace {

// The table is indexed by the enum's numeric value, so its order must follow napi_valuetype: code
// 4 gives "String". A code past the end gives "Unknown" instead of reading outside the table.
std::string_view value_type_name(napi_valuetype type) {
  constexpr std::string_view kNames[] = {"Undefined", "Null",   "Boolean",  "Number",   "String",
                                         "Symbol",    "Object", "Function", "External", "BigInt"};
  const auto code = static_cast<size_t>(type);
  return code < std::size(kNames) ? kNames[code] : std::string_view("Unknown");
}

// Indexed by napi_typedarray_type in the same way. The names leave out the "Array" suffix, which
// read_list appends: code 1 becomes "Uint8Array" in its message.
std::string_view typed_array_type_name(napi_typedarray_type type) {
  constexpr std::string_view kNames[] = {"Int8",   "Uint8",   "Uint8Clamped", "Int16",    "Uint16",   "Int32",
                                         "Uint32", "Float32", "Float64",      "BigInt64", "BigUint64"};
  const auto code = static_cast<size_t>(type);
  return code < std::size(kNames) ? kNames[code] : std::string_view("Unknown");
}

// Native hosts answer napi_invalid_arg for any value that is not a typed array; emnapi answers
// napi_generic_failure for a DataView. Asking first gives the same code on every host.
napi_status typed_array_info(napi_env env, napi_value value, napi_typedarray_type* type, size_t* length, void** data,
                             napi_value* buffer, size_t* byte_offset) {
  bool is_typed_array = false;
  const napi_status status = napi_is_typedarray(env, value, &is_typed_array);
  if (status != napi_ok) return status;
  if (!is_typed_array) return napi_invalid_arg;
  return napi_get_typedarray_info(env, value, type, length, data, buffer, byte_offset);
}

// A reference is taken and dropped again at once: nothing outlives the read, but every host refuses
// what it always refused here (Node-API refuses references to primitives) with the same message.
template <class T>
Result<std::span<const T>> read_list(napi_env env, napi_value value, napi_typedarray_type expected,
                                     std::string_view expected_class) {
  napi_ref ref = nullptr;
  napi_status status = napi_create_reference(env, value, 1, &ref);
  if (status != napi_ok) return host_error(status, "Failed to create reference from Buffer");
  napi_typedarray_type type;
  size_t length = 0;
  void* data = nullptr;
  status = typed_array_info(env, value, &type, &length, &data, nullptr, nullptr);
  // Dropped before either status is looked at, so a failed read does not leak the reference. If
  // both calls fail, the read's error is the one reported.
  const napi_status dropped = napi_delete_reference(env, ref);
  if (status != napi_ok) return host_error(status, "Get TypedArray info failed");
  if (dropped != napi_ok) return host_error(dropped, "Failed to delete ArrayBuffer reference in drop");
  if (type != expected) {
    std::string reason = "Expected ";
    reason += expected_class;
    reason += ", got ";
    reason += typed_array_type_name(type);
    reason += "Array";
    return make_error(Status::InvalidArg, std::move(reason));
  }
  // An empty array may come with any data pointer, so it is reduced to an empty span and the
  // pointer is not passed on.
  if (length == 0 || data == nullptr) return std::span<const T>();
  return std::span<const T>(static_cast<const T*>(data), length);
}

// Differs from read_list in taking no reference and in reporting the actual type as a number: a
// Uint8Array given where a Uint16Array is expected yields "Expected Uint16Array, got 1".
template <class T>
Result<std::span<const T>> read_slice(napi_env env, napi_value value, napi_typedarray_type expected,
                                      std::string_view expected_class) {
  napi_typedarray_type type;
  size_t length = 0;
  void* data = nullptr;
  const napi_status status = typed_array_info(env, value, &type, &length, &data, nullptr, nullptr);
  if (status != napi_ok) return host_error(status, "Get TypedArray info failed");
  if (type != expected) {
    std::string reason = "Expected ";
    reason += expected_class;
    reason += ", got ";
    reason += std::to_string(static_cast<int>(type));
    return make_error(Status::InvalidArg, std::move(reason));
  }
  if (length == 0 || data == nullptr) return std::span<const T>();
  return std::span<const T>(static_cast<const T*>(data), length);
}

}  // namespace

// The template type and the napi constant must name the same element type, because the cast to T
// rests on that check alone. The same holds for the four readers below.
Result<std::span<const uint32_t>> read_uint32_list(napi_env env, napi_value value) {
  return read_list<uint32_t>(env, value, napi_uint32_array, "Uint32Array");
}

Result<std::span<const uint8_t>> read_uint8_list(napi_env env, napi_value value) {
  return read_list<uint8_t>(env, value, napi_uint8_array, "Uint8Array");
}

Result<std::span<const uint8_t>> read_uint8_slice(napi_env env, napi_value value) {
  return read_slice<uint8_t>(env, value, napi_uint8_array, "Uint8Array");
}

Result<std::span<const uint16_t>> read_uint16_slice(napi_env env, napi_value value) {
  return read_slice<uint16_t>(env, value, napi_uint16_array, "Uint16Array");
}

Result<std::span<const uint32_t>> read_uint32_slice(napi_env env, napi_value value) {
  return read_slice<uint32_t>(env, value, napi_uint32_array, "Uint32Array");
}

namespace {

// Some hosts' getters convert any value instead of refusing what is not a number, so the type is
// checked first and every host reports a non-number the same way.
bool number_of(napi_env env, napi_value value, double& number) {
  // Read only after napi_typeof succeeds, thanks to the short-circuit. On a false return the
  // caller must not use number.
  napi_valuetype type;
  return napi_typeof(env, value, &type) == napi_ok && type == napi_number &&
         napi_get_value_double(env, value, &number) == napi_ok;
}

// Why number_of failed, asked again: only refusals take this path.
Error not_a_number(napi_env env, napi_value value, std::string_view target) {
  napi_valuetype type;
  const napi_status typeof_status = napi_typeof(env, value, &type);
  if (typeof_status != napi_ok) return host_error(typeof_status, "");
  double number = 0;
  // A value of another type gets napi_number_expected without asking the getter; for a real number
  // the getter is asked again to recover the status that number_of discarded.
  napi_status status = type == napi_number ? napi_get_value_double(env, value, &number) : napi_number_expected;
  // A host that answered once and not again has nothing more to say; the first refusal stands.
  if (status == napi_ok) status = napi_generic_failure;
  // A string passed to read_uint32 gives "Failed to convert napi value String into an unsigned
  // 32-bit integer".
  std::string reason = "Failed to convert napi value ";
  reason += value_type_name(type);
  reason += " into ";
  reason += target;
  return host_error(status, std::move(reason));
}

// The targets name what the reader holds, as the refusals of non-numbers always have.
template <class T>
Result<T> read_integer(napi_env env, napi_value value, const NumberArgument& argument, std::string_view target) {
  // Read as a double so that integer_argument sees the number as given. The host's own 32-bit
  // getter would keep only the low bits and turn 4294967297 into 1.
  double number = 0;
  if (number_of(env, value, number)) return integer_argument<T>(number, argument);
  return not_a_number(env, value, target);
}

}  // namespace

// Has no range or integer check: fractions, NaN and infinities are returned as they are, so the
// caller must deal with them.
Result<double> read_number(napi_env env, napi_value value, std::string_view target) {
  double number = 0;
  if (number_of(env, value, number)) return number;
  return not_a_number(env, value, target);
}

Result<uint32_t> read_uint32(napi_env env, napi_value value, const NumberArgument& argument) {
  return read_integer<uint32_t>(env, value, argument, "an unsigned 32-bit integer");
}

Result<int32_t> read_int32(napi_env env, napi_value value, const NumberArgument& argument) {
  double number = 0;
  if (number_of(env, value, number)) return int32_argument(number, argument);
  return not_a_number(env, value, "a signed 32-bit integer");
}

// The value still passes through a double, so integers beyond 2^53 arrive already rounded to what
// a JavaScript number can hold.
Result<int64_t> read_int64(napi_env env, napi_value value, const NumberArgument& argument) {
  return read_integer<int64_t>(env, value, argument, "a signed 64-bit integer");
}

Result<napi_value> create_uint32(napi_env env, uint32_t value) {
  napi_value result = nullptr;
  const napi_status status = napi_create_uint32(env, value, &result);
  if (status != napi_ok)
    return host_error(status, "Failed to convert an unsigned 32-bit integer into a JavaScript number");
  return result;
}

Result<napi_value> create_int32(napi_env env, int32_t value) {
  napi_value result = nullptr;
  const napi_status status = napi_create_int32(env, value, &result);
  if (status != napi_ok)
    return host_error(status, "Failed to convert a signed 32-bit integer into a JavaScript number");
  return result;
}

namespace {

// The block's size travels in the finalizer's hint, so the result needs no record of its own.
void release_result(napi_env /*env*/, void* data, void* hint) {
  // The hint is a byte count cast to a pointer, never an address to follow.
  memory::release(data, reinterpret_cast<uintptr_t>(hint));
}

}  // namespace

// Ownership moves from values to the raw block, then to the ArrayBuffer if the host accepts it. On
// each path that does not end in an external buffer, the block is released here exactly once.
Result<napi_value> create_uint32_array(napi_env env, OwnedBuffer<uint32_t> values) {
  // Taken before release() empties the buffer's claim on its memory; three elements give a byte
  // length of 12.
  const size_t length = values.size();
  const size_t byte_length = length * sizeof(uint32_t);
  napi_value buffer = nullptr;
  napi_status status;
  if (length > 0) {
    const auto owned = values.release();
    void* hint = reinterpret_cast<void*>(static_cast<uintptr_t>(owned.bytes));
    status = napi_create_external_arraybuffer(env, owned.data, byte_length, release_result, hint, &buffer);
    // The fallback copies into memory the engine allocates. The block is released even if that
    // allocation fails, since no finalizer was attached to it.
    if (status == napi_no_external_buffers_allowed) {
      void* data = nullptr;
      status = napi_create_arraybuffer(env, byte_length, &data, &buffer);
      if (status == napi_ok) std::memcpy(data, owned.data, byte_length);
      memory::release(owned.data, owned.bytes);
    } else if (status != napi_ok) {
      // The host refused the block, so release_result will not run for it and it must be freed
      // here. After a success it must not be, because the finalizer does that.
      memory::release(owned.data, owned.bytes);
    }
  } else {
    // An empty result has no block to hand over, so it gets an ordinary zero-length ArrayBuffer
    // and no finalizer.
    void* data = nullptr;
    status = napi_create_arraybuffer(env, 0, &data, &buffer);
  }
  if (status != napi_ok) return host_error(status, "Create external arraybuffer failed");
  napi_value array = nullptr;
  // A failure here needs no release: the ArrayBuffer already owns the memory, and its finalizer
  // runs once the buffer is collected.
  status = napi_create_typedarray(env, napi_uint32_array, length, buffer, 0, &array);
  if (status != napi_ok) return host_error(status, "Create TypedArray failed");
  return array;
}

namespace {

// A Node.js Buffer's memory is not zeroed, since it is meant to be written at once, and the result
// is about to be; an ArrayBuffer's is. The Buffer is dropped and the Uint32Array made over its
// ArrayBuffer, when that is one of exactly the bytes asked for.
napi_value unzeroed_array_buffer(napi_env env, size_t bytes, void** data) {
  // Beyond what every host's Buffer takes; an ArrayBuffer takes it.
  constexpr size_t kMaxBufferBytes = size_t{1} << 31;
  if (bytes == 0 || bytes >= kMaxBufferBytes) return nullptr;
  napi_value buffer = nullptr;
  if (napi_create_buffer(env, bytes, data, &buffer) != napi_ok) {
    bool pending = false;
    if (napi_is_exception_pending(env, &pending) == napi_ok && pending) {
      napi_value ignored = nullptr;
      napi_get_and_clear_last_exception(env, &ignored);
    }
    return nullptr;
  }
  napi_value array_buffer = nullptr;
  size_t offset = 0;
  size_t length = 0;
  void* start = nullptr;
  if (napi_get_typedarray_info(env, buffer, nullptr, &length, &start, &array_buffer, &offset) != napi_ok ||
      offset != 0 || length != bytes || start != *data)
    return nullptr;
  size_t whole = 0;
  if (napi_get_arraybuffer_info(env, array_buffer, nullptr, &whole) != napi_ok || whole != bytes) return nullptr;
  return array_buffer;
}

}  // namespace

Result<EngineUint32Array> new_uint32_array(napi_env env, size_t length, std::string_view what) {
  const size_t bytes = length * sizeof(uint32_t);
  if (!memory::available(bytes)) return allocation_failure(what, bytes);
  void* data = nullptr;
  napi_value buffer = unzeroed_array_buffer(env, bytes, &data);
  if (buffer == nullptr) {
    const napi_status status = napi_create_arraybuffer(env, bytes, &data, &buffer);
    if (status != napi_ok) return host_error(status, "Create external arraybuffer failed");
  }
  napi_value array = nullptr;
  const napi_status status = napi_create_typedarray(env, napi_uint32_array, length, buffer, 0, &array);
  if (status != napi_ok) return host_error(status, "Create TypedArray failed");
  return EngineUint32Array{array, std::span<uint32_t>(static_cast<uint32_t*>(data), data == nullptr ? 0 : length)};
}

Result<napi_value> result_uint32_array(napi_env env, OwnedBuffer<uint32_t> values, std::string_view what) {
  if constexpr (!kResultsInEngineMemory) return create_uint32_array(env, std::move(values));
  VSHUFFLE_TRY(const auto result, new_uint32_array(env, values.size(), what));
  if (!values.empty()) std::memcpy(result.elements.data(), values.data(), values.size() * sizeof(uint32_t));
  return result.array;
}

}  // namespace vshuffle::binding

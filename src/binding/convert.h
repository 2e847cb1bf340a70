// Reading JavaScript arguments into native values and building JavaScript results, each operation
// returning a value or an Error with the host's status and a fixed reason.
#pragma once

#include <node_api.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "binding/error.h"
#include "core/arguments.h"
#include "core/owned_buffer.h"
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

// Borrowed slices, valid only until the callback returns; nothing is held. Lists that the callee
// copies at once are read with the list readers, whose refusals name the element type; the slice
// readers name it by its type code.
Result<std::span<const uint32_t>> read_uint32_list(napi_env env, napi_value value);
Result<std::span<const uint8_t>> read_uint8_list(napi_env env, napi_value value);
Result<std::span<const uint8_t>> read_uint8_slice(napi_env env, napi_value value);
Result<std::span<const uint16_t>> read_uint16_slice(napi_env env, napi_value value);
Result<std::span<const uint32_t>> read_uint32_slice(napi_env env, napi_value value);

// A value that is not a number is refused as NumberExpected, naming its type and the reader's
// target; a number that is not an integer the reader holds is refused as the argument says
// (integer_argument), never wrapped or cut, but for the signed 32-bit reader, which wraps as the
// host does where that cannot pass for an accepted value (int32_argument).
Result<double> read_number(napi_env env, napi_value value, std::string_view target);
Result<uint32_t> read_uint32(napi_env env, napi_value value, const NumberArgument& argument);
Result<int32_t> read_int32(napi_env env, napi_value value, const NumberArgument& argument);
Result<int64_t> read_int64(napi_env env, napi_value value, const NumberArgument& argument);

Result<napi_value> create_uint32(napi_env env, uint32_t value);
Result<napi_value> create_int32(napi_env env, int32_t value);
// Hands the buffer to JavaScript as the memory of a new Uint32Array (a copy only where the host
// forbids external buffers). The buffer is consumed either way. Its finalizer runs only when the
// event loop turns, and only in this environment, so this is for builds whose results cannot live
// in the engine's memory (see kResultsInEngineMemory).
Result<napi_value> create_uint32_array(napi_env env, OwnedBuffer<uint32_t> values);

// Results live in memory that the JavaScript engine owns, so that one which JavaScript drops is
// freed by the engine's collections, which a synchronous loop of calls sets off as it goes (the
// finalizer of an external buffer would wait for the event loop to turn, and a loop of calls would
// hold every result until it ends), and so that one moved to another thread outlives the
// environment that made it. In the WebAssembly build the engine's memory is not the module's, so
// results there are made from the module's own buffers.
#if defined(__wasm__) || defined(__EMSCRIPTEN__)
inline constexpr bool kResultsInEngineMemory = false;
#else
inline constexpr bool kResultsInEngineMemory = true;
#endif

struct EngineUint32Array {
  napi_value array;
  std::span<uint32_t> elements;
};

// A new Uint32Array of `length` elements over a new ArrayBuffer of exactly 4 * length bytes that
// the engine owns. The elements are left unwritten where the host allows it (Node.js): the caller
// writes them all before handing the array to JavaScript. Engines end the process when they have
// no memory for an ArrayBuffer, so the memory is looked for first, and its lack is a GenericFailure
// naming `what` like any other allocation's.
Result<EngineUint32Array> new_uint32_array(napi_env env, size_t length, std::string_view what);

// A new Uint32Array holding a copy of `values`: in memory the engine owns where results live
// there, else over the buffer itself.
Result<napi_value> result_uint32_array(napi_env env, OwnedBuffer<uint32_t> values, std::string_view what);

}  // namespace vshuffle::binding

// The engine notices a termination request (worker.terminate(), an exit from another thread) only at
// a stack check: on entry to a JavaScript function, and in an interpreted loop once the loop has spent
// its budget of bytecodes. A loop whose body only calls a native function spends almost none of that
// budget per turn while each turn may take milliseconds in native code, so the request can wait for
// thousands of turns: a worker spinning on shuffleList of 2^18 elements went on for about 15 seconds
// after terminate() on Node 20, at full speed, with every Node-API call refused. Node's own native
// functions do not show it because they are called through JavaScript. Each export is therefore a
// JavaScript function whose entry check ends such a loop at its next call. The natives do not change:
// every path still returns at once when the host refuses a call.
#include "binding/termination.h"

#include <string_view>

#include "binding/error.h"

namespace vshuffle::binding {

namespace {

#if !defined(__wasm__)
// A method, not a function expression: it keeps the native's name, takes its arguments as they come
// (missing and extra ones alike), passes `this` on for `get`, and is not a constructor.
constexpr std::string_view kWrapperSource = R"js((() => {
  'use strict';
  const apply = Reflect.apply;
  return (native) => {
    const name = native.name;
    return { [name](...args) { return apply(native, this, args); } }[name];
  };
})())js";
#endif

}  // namespace

napi_value make_entry_wrapper(napi_env env) {
#if defined(__wasm__)
  // There the host's functions are JavaScript already, and the loader puts an entry of its own in
  // front of each: a third function would only cost every call.
  (void)env;
  return nullptr;
#else
  napi_value source = nullptr;
  napi_value wrapper = nullptr;
  if (napi_create_string_utf8(env, kWrapperSource.data(), kWrapperSource.size(), &source) != napi_ok) return nullptr;
  if (napi_run_script(env, source, &wrapper) == napi_ok) return wrapper;
  // A host that refuses to compile code leaves its refusal pending; the load goes on without it.
  bool pending = false;
  if (napi_is_exception_pending(env, &pending) == napi_ok && pending) {
    napi_value ignored = nullptr;
    napi_get_and_clear_last_exception(env, &ignored);
  }
  return nullptr;
#endif
}

Result<napi_value> wrap_entry(napi_env env, napi_value wrapper, napi_value native) {
  if (wrapper == nullptr) return native;
  napi_value undefined = nullptr;
  napi_status status = napi_get_undefined(env, &undefined);
  if (status != napi_ok) return host_error(status, "");
  napi_value entry = nullptr;
  status = napi_call_function(env, undefined, wrapper, 1, &native, &entry);
  if (status != napi_ok) return host_error(status, "Failed to make the JavaScript entry of a function");
  return entry;
}

}  // namespace vshuffle::binding

// Turning the core's Error values into JavaScript errors, in one place. A thrown or rejected error
// is a plain Error whose `message` is the reason and whose `code` is the status name.
#pragma once

#include <node_api.h>

#include <string>

#include "core/result.h"

namespace vshuffle::binding {

// An Error carrying the host's status for a failed Node-API call.
inline Error host_error(napi_status status, std::string reason) {
  return Error{status_from_code(static_cast<uint32_t>(status)), std::move(reason)};
}

// A Node-API call refused because the environment is stopping (a worker being terminated, the
// process exiting) or an exception is already on its way: nothing more may be asked of the host.
inline bool host_is_unwinding(const Error& error) noexcept {
  return error.status == Status::PendingException || error.status == Status::CannotRunJs;
}

// Builds the JavaScript Error for `error` without throwing it.
napi_value error_to_js(napi_env env, Error error);

// Makes `error` the pending exception, unless one is already pending: the first failure wins.
void throw_error(napi_env env, Error error);

// The callback convention: throw and hand the host no value.
inline napi_value fail(napi_env env, Error error) {
  throw_error(env, std::move(error));
  return nullptr;
}

// A callback whose body returns a Result: the one place where a call's Error becomes the thrown
// exception, so that the body can leave early with VSHUFFLE_TRY.
template <Result<napi_value> (*Body)(napi_env, napi_callback_info)>
napi_value js_callback(napi_env env, napi_callback_info info) {
  auto result = Body(env, info);
  if (!result) return fail(env, std::move(result).error());
  return result.value();
}

}  // namespace vshuffle::binding

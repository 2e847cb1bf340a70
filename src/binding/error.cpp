#include "binding/error.h"

#include "platform/fatal.h"

namespace vshuffle::binding {

napi_value error_to_js(napi_env env, Error error) {
  const std::string_view name = status_name(error.status);
  napi_value code = nullptr;
  napi_value message = nullptr;
  napi_value js_error = nullptr;
  napi_create_string_utf8(env, name.data(), name.size(), &code);
  napi_create_string_utf8(env, error.reason.data(), error.reason.size(), &message);
  napi_create_error(env, code, message, &js_error);
  return js_error;
}

void throw_error(napi_env env, Error error) {
  if (host_is_unwinding(error)) return;
  // A pending exception reaches the caller when the callback returns. Taking it out to throw it
  // again would turn a worker's termination into an ordinary exception that JavaScript can catch.
  bool pending = false;
  if (napi_is_exception_pending(env, &pending) != napi_ok) fatal("Check exception status failed");
  if (pending) return;
  napi_throw(env, error_to_js(env, std::move(error)));
}

}  // namespace vshuffle::binding

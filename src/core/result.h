// Failures are values: every fallible operation returns a Result<T>, either its value or an Error
// made of a Status and a reason. Nothing here knows about Node-API; the binding turns an Error into a
// JavaScript exception in exactly one place.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace vshuffle {

// The values 0 to 23 are Node-API's napi_status codes; every other host code maps to Unknown.
enum class Status : uint32_t {
  Ok = 0,
  InvalidArg = 1,
  ObjectExpected = 2,
  StringExpected = 3,
  NameExpected = 4,
  FunctionExpected = 5,
  NumberExpected = 6,
  BooleanExpected = 7,
  ArrayExpected = 8,
  GenericFailure = 9,
  PendingException = 10,
  Cancelled = 11,
  EscapeCalledTwice = 12,
  HandleScopeMismatch = 13,
  CallbackScopeMismatch = 14,
  QueueFull = 15,
  Closing = 16,
  BigintExpected = 17,
  DateExpected = 18,
  ArrayBufferExpected = 19,
  DetachableArraybufferExpected = 20,
  WouldDeadlock = 21,
  NoExternalBuffersAllowed = 22,
  CannotRunJs = 23,
  Unknown = 1024,
};

Status status_from_code(uint32_t code) noexcept;
std::string_view status_name(Status status) noexcept;

struct Error {
  Status status;
  std::string reason;
};

// The status name alone for an empty reason, otherwise "<name>, <reason>".
std::string error_text(const Error& error);

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const noexcept { return state_.index() == 0; }
  explicit operator bool() const noexcept { return ok(); }

  T& value() & { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  Error& error() & { return std::get<1>(state_); }
  Error&& error() && { return std::get<1>(std::move(state_)); }

 private:
  std::variant<T, Error> state_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)), failed_(true) {}

  bool ok() const noexcept { return !failed_; }
  explicit operator bool() const noexcept { return ok(); }
  Error& error() & { return error_; }
  Error&& error() && { return std::move(error_); }

 private:
  Error error_{Status::Ok, {}};
  bool failed_ = false;
};

inline Error make_error(Status status, std::string reason) { return Error{status, std::move(reason)}; }

// The early exits of a function that returns a Result: VSHUFFLE_TRY(auto x, read(...)) declares x
// from a Result<T> (or assigns it, given an lvalue) and VSHUFFLE_CHECK(check(...)) takes a
// Result<void>; on a failure both return its Error. Each is a statement of its own: brace it
// under an `if`.
#define VSHUFFLE_TRY(target, expression) VSHUFFLE_TRY_WITH(target, expression, VSHUFFLE_TRY_NAME(__LINE__))
#define VSHUFFLE_CHECK(expression)                                                                           \
  do {                                                                                                       \
    if (auto vshuffle_checked = (expression); !vshuffle_checked) return std::move(vshuffle_checked).error(); \
  } while (false)

#define VSHUFFLE_TRY_NAME(line) VSHUFFLE_TRY_JOIN(vshuffle_tried_, line)
#define VSHUFFLE_TRY_JOIN(a, b) a##b
#define VSHUFFLE_TRY_WITH(target, expression, tried) \
  auto tried = (expression);                         \
  if (!tried) return std::move(tried).error();       \
  target = std::move(tried).value()

}  // namespace vshuffle

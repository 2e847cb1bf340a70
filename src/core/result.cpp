/*
 * Maps host status codes to Status values and those to printable text, with one shared bound
 * deciding which codes have a name.
 */
#include "core/result.h"

namespace vshuffle {

namespace {

// Indexed by the numeric value of Status, so the order must follow the enum.
constexpr std::string_view kStatusNames[] = {
    "Ok",
    "InvalidArg",
    "ObjectExpected",
    "StringExpected",
    "NameExpected",
    "FunctionExpected",
    "NumberExpected",
    "BooleanExpected",
    "ArrayExpected",
    "GenericFailure",
    "PendingException",
    "Cancelled",
    "EscapeCalledTwice",
    "HandleScopeMismatch",
    "CallbackScopeMismatch",
    "QueueFull",
    "Closing",
    "BigintExpected",
    "DateExpected",
    "ArrayBufferExpected",
    "DetachableArraybufferExpected",
    "WouldDeadlock",
    "NoExternalBuffersAllowed",
    "CannotRunJs",
};

constexpr uint32_t kLastHostCode = 23;
// Catches a name added or dropped without moving the bound, but not two names swapped.
static_assert(std::size(kStatusNames) == kLastHostCode + 1);

}  // namespace

Status status_from_code(uint32_t code) noexcept {
  return code <= kLastHostCode ? static_cast<Status>(code) : Status::Unknown;
}

std::string_view status_name(Status status) noexcept {
  const auto code = static_cast<uint32_t>(status);
  // Unknown is 1024, past the bound, so it never indexes the table.
  return code <= kLastHostCode ? kStatusNames[code] : std::string_view("Unknown");
}

std::string error_text(const Error& error) {
  std::string text(status_name(error.status));
  if (!error.reason.empty()) {
    text += ", ";
    text += error.reason;
  }
  return text;
}

}  // namespace vshuffle

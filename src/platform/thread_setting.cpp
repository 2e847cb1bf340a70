#include "platform/thread_setting.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>

#include "platform/threads.h"

namespace vshuffle::platform {

namespace {

struct Setting {
  size_t threads = 1;
  std::string warning;
};

// Digits only, no sign, no space, no leading zero: anything else is a mistake worth reporting,
// since the count would otherwise be something the variable did not say.
bool parse_count(std::string_view text, size_t& count) noexcept {
  // At most three digits keep the sum under 1000, so it cannot overflow; 65 to 999 fail the range
  // check at the end.
  if (text.empty() || text.size() > 3 || text[0] == '0') return false;
  count = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    count = count * 10 + static_cast<size_t>(c - '0');
  }
  return count <= kMaxThreadSetting;
}

// A value that is no count is reported and the default used: no setting changes a result, so none
// is worth failing the load over.
Setting read_setting() {
  Setting setting;
  const char* value = std::getenv(kThreadsVariable);
  size_t count = kDefaultThreads;
  const bool malformed = value != nullptr && *value != '\0' && !parse_count(value, count);
  if (malformed) count = kDefaultThreads;
  setting.threads = std::max<size_t>(1, std::min(count, usable_cpus()));
  if (malformed) {
    setting.warning = std::string(kThreadsVariable) + "=" + value +
                      " is not a thread count (a whole number from 1 to " + std::to_string(kMaxThreadSetting) +
                      "; 1: no helper threads); the default is used instead: " + std::to_string(setting.threads) +
                      (setting.threads == 1 ? " thread" : " threads");
  }
  return setting;
}

const Setting& setting() noexcept {
  static const Setting read = read_setting();
  return read;
}

}  // namespace

size_t thread_setting() noexcept { return setting().threads; }

const std::string& thread_setting_warning() noexcept { return setting().warning; }

}  // namespace vshuffle::platform

#include "platform/thread_setting.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>

#include "platform/threads.h"

#if defined(VSHUFFLE_THREADS_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#elif defined(VSHUFFLE_THREADS_POSIX)
#include <unistd.h>
#if defined(__linux__)
#include <sched.h>
#endif
#endif

namespace vshuffle::platform {

namespace {

size_t count_usable_cpus() noexcept {
#if defined(VSHUFFLE_THREADS_WIN32)
  DWORD_PTR process = 0, system = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0) {
    size_t count = 0;
    for (; process != 0; process &= process - 1) ++count;
    return count;
  }
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return info.dwNumberOfProcessors;
#elif defined(VSHUFFLE_THREADS_POSIX)
#if defined(__linux__)
  // `taskset` and container CPU sets narrow the affinity, not the count of CPUs online.
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof(set), &set) == 0) return static_cast<size_t>(CPU_COUNT(&set));
#endif
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<size_t>(online) : 1;
#else
  return 1;
#endif
}

struct Setting {
  size_t threads = 1;
  std::string warning;
};

// Digits only, no sign, no space, no leading zero: anything else is a mistake worth reporting,
// since the count would otherwise be something the variable did not say.
bool parse_count(std::string_view text, size_t& count) noexcept {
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

size_t usable_cpus() noexcept {
  static const size_t count = std::max<size_t>(1, count_usable_cpus());
  return count;
}

size_t thread_setting() noexcept { return setting().threads; }

const std::string& thread_setting_warning() noexcept { return setting().warning; }

}  // namespace vshuffle::platform

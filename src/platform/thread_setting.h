// How many threads one whole-list shuffle may run on, the calling thread included. It is the
// environment variable VALIDATOR_SHUFFLE_THREADS when that holds a count, else the default, and
// never more than the CPUs this process may run on. Read once, on first use.
#pragma once

#include <cstddef>
#include <string>

#include "platform/usable_cpus.h"

namespace vshuffle::platform {

inline constexpr const char* kThreadsVariable = "VALIDATOR_SHUFFLE_THREADS";
// The largest count the variable takes.
inline constexpr size_t kMaxThreadSetting = 64;
// Without the variable: the walk of a round is bound by memory more than by hashing, and past four
// threads the gain is a few percent for a core more each, while a consensus client has other work
// for its cores. See the README's "Threads".
inline constexpr size_t kDefaultThreads = 4;

// The setting, at least 1; 1 means no helper threads at all.
size_t thread_setting() noexcept;

// Empty, unless the variable holds something other than a count from 1 to kMaxThreadSetting: the
// default applies, and this says so, naming the variable, its value and the count used instead.
const std::string& thread_setting_warning() noexcept;

}  // namespace vshuffle::platform

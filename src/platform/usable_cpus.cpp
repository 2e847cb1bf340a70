#include "platform/usable_cpus.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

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
#include <sys/resource.h>
#endif
#endif

namespace vshuffle::platform {

namespace cgroup {

namespace {

// Parts of a view, taken without substr, which could throw: its out_of_range needs a newer C++
// runtime than the binaries may ask for.
std::string_view from(std::string_view text, size_t at) noexcept {
  return at >= text.size() ? std::string_view{} : std::string_view(text.data() + at, text.size() - at);
}
std::string_view before(std::string_view text, size_t at) noexcept {
  return std::string_view(text.data(), std::min(at, text.size()));
}

std::string_view trim(std::string_view text) noexcept {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\n')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\n')) text.remove_suffix(1);
  return text;
}

}  // namespace

// A whole number of digits, below 10^18; false for anything else.
bool parse_count(std::string_view text, uint64_t& value) noexcept {
  text = trim(text);
  if (text.empty() || text.size() > 18) return false;
  value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  return true;
}

namespace {

size_t whole_cpus(uint64_t quota, uint64_t period) noexcept {
  if (period == 0) return 0;
  return static_cast<size_t>(std::max<uint64_t>(1, std::min<uint64_t>(quota / period, SIZE_MAX)));
}

// The next space-separated field of `rest`, taken off it.
std::string_view next_field(std::string_view& rest) noexcept {
  rest = trim(rest);
  const size_t space = rest.find(' ');
  const std::string_view field = before(rest, space);
  rest = space == std::string_view::npos ? std::string_view{} : from(rest, space + 1);
  return field;
}

bool has_token(std::string_view list, std::string_view token) noexcept {
  while (!list.empty()) {
    const size_t comma = list.find(',');
    if (before(list, comma) == token) return true;
    if (comma == std::string_view::npos) return false;
    list.remove_prefix(comma + 1);
  }
  return false;
}

}  // namespace

size_t cpus_from_cpu_max(std::string_view cpu_max) noexcept {
  std::string_view rest = cpu_max;
  const std::string_view quota = next_field(rest);
  uint64_t q = 0, period = 100'000;
  if (!parse_count(quota, q)) return 0;  // "max", or nothing we can read
  const std::string_view period_text = next_field(rest);
  if (!period_text.empty() && !parse_count(period_text, period)) return 0;
  return whole_cpus(q, period);
}

size_t cpus_from_cfs(std::string_view quota_us, std::string_view period_us) noexcept {
  uint64_t quota = 0, period = 0;
  // -1 (no quota) is not a count.
  if (!parse_count(quota_us, quota) || !parse_count(period_us, period)) return 0;
  return whole_cpus(quota, period);
}

Membership parse_membership(std::string_view text) {
  Membership membership;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    const std::string_view line = before(text, end);
    text = end == std::string_view::npos ? std::string_view{} : from(text, end + 1);
    // hierarchy-ID:controller-list:cgroup-path
    const size_t first = line.find(':');
    const size_t second = first == std::string_view::npos ? first : line.find(':', first + 1);
    if (second == std::string_view::npos) continue;
    const std::string_view id = before(line, first);
    const std::string_view controllers = before(from(line, first + 1), second - first - 1);
    const std::string_view path = from(line, second + 1);
    if (id == "0" && controllers.empty())
      membership.unified = std::string(path);
    else if (has_token(controllers, "cpu"))
      membership.cpu = std::string(path);
    else if (has_token(controllers, "pids"))
      membership.pids = std::string(path);
  }
  return membership;
}

void read_mount_line(std::string_view line, Mounts& mounts) {
  // ID parent major:minor root mount-point options [optional fields] - fstype source super-options
  std::string_view rest = line;
  next_field(rest);
  next_field(rest);
  next_field(rest);
  const std::string_view root = next_field(rest);
  const std::string_view mount = next_field(rest);
  const size_t dash = rest.find(" - ");
  if (root.empty() || mount.empty() || dash == std::string_view::npos) return;
  std::string_view after = from(rest, dash + 3);
  const std::string_view type = next_field(after);
  next_field(after);
  const std::string_view options = next_field(after);
  if (type == "cgroup2" && mounts.unified.empty()) {
    mounts.unified = std::string(mount);
  } else if (type == "cgroup" && has_token(options, "cpu") && mounts.cpu.empty()) {
    mounts.cpu = std::string(mount);
    mounts.cpu_root = std::string(root);
  } else if (type == "cgroup" && has_token(options, "pids") && mounts.pids.empty()) {
    mounts.pids = std::string(mount);
    mounts.pids_root = std::string(root);
  }
}

}  // namespace cgroup

namespace {

#if defined(__linux__)

// The start of a small file, or empty.
std::string read_small_file(const std::string& path) {
  std::string text;
  FILE* file = std::fopen(path.c_str(), "re");
  if (file == nullptr) return text;
  char buffer[4096];
  const size_t got = std::fread(buffer, 1, sizeof(buffer), file);
  std::fclose(file);
  text.assign(buffer, got);
  return text;
}

cgroup::Mounts read_mounts() {
  cgroup::Mounts mounts;
  FILE* file = std::fopen("/proc/self/mountinfo", "re");
  if (file == nullptr) return mounts;
  char line[4096];
  while (std::fgets(line, sizeof(line), file) != nullptr) cgroup::read_mount_line(line, mounts);
  std::fclose(file);
  return mounts;
}

// The tightest quota at the process's cgroup and those above it, under v2 and v1; 0 for none.
size_t quota_cpus() {
  const cgroup::Membership membership = cgroup::parse_membership(read_small_file("/proc/self/cgroup"));
  if (membership.unified.empty() && membership.cpu.empty()) return 0;
  const cgroup::Mounts mounts = read_mounts();
  size_t tightest = 0;
  const auto take = [&](size_t cpus) {
    if (cpus != 0 && (tightest == 0 || cpus < tightest)) tightest = cpus;
  };
  if (!membership.unified.empty() && !mounts.unified.empty()) {
    cgroup::for_each_level(mounts.unified, "/", membership.unified, [&](const std::string& dir) {
      take(cgroup::cpus_from_cpu_max(read_small_file(dir + "/cpu.max")));
      return true;
    });
  }
  if (!membership.cpu.empty() && !mounts.cpu.empty()) {
    cgroup::for_each_level(mounts.cpu, mounts.cpu_root, membership.cpu, [&](const std::string& dir) {
      take(cgroup::cpus_from_cfs(read_small_file(dir + "/cpu.cfs_quota_us"),
                                 read_small_file(dir + "/cpu.cfs_period_us")));
      return true;
    });
  }
  return tightest;
}

// Limits on threads this high leave room for any host's pool: systems set RLIMIT_NPROC to tens of
// thousands unless someone chose less (96,333 on a 15-CPU machine with 24 GiB).
constexpr uint64_t kAmpleThreads = 32768;

// A pids.max below kAmpleThreads at the process's cgroup or above it, under v2 or v1.
bool pids_capped() {
  const cgroup::Membership membership = cgroup::parse_membership(read_small_file("/proc/self/cgroup"));
  if (membership.unified.empty() && membership.pids.empty()) return false;
  const cgroup::Mounts mounts = read_mounts();
  bool capped = false;
  const auto check = [&](const std::string& dir) {
    uint64_t most = 0;
    capped = cgroup::parse_count(read_small_file(dir + "/pids.max"), most) && most < kAmpleThreads;
    return !capped;
  };
  if (!membership.unified.empty() && !mounts.unified.empty())
    cgroup::for_each_level(mounts.unified, "/", membership.unified, check);
  if (!capped && !membership.pids.empty() && !mounts.pids.empty())
    cgroup::for_each_level(mounts.pids, mounts.pids_root, membership.pids, check);
  return capped;
}

#endif

size_t affinity_cpus() noexcept {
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

size_t count_usable_cpus() {
  size_t cpus = std::max<size_t>(1, affinity_cpus());
#if defined(__linux__)
  const size_t quota = quota_cpus();
  if (quota != 0) cpus = std::min(cpus, quota);
#endif
  return cpus;
}

}  // namespace

size_t usable_cpus() noexcept {
  static const size_t count = count_usable_cpus();
  return count;
}

bool threads_capped() noexcept {
#if defined(__linux__)
  static const bool capped = [] {
    rlimit limit;
    // The limit binds only where the process cannot override it; root's is never enforced, but a
    // container's root may lack the capability, so a finite limit counts whoever we are.
    if (getrlimit(RLIMIT_NPROC, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < kAmpleThreads)
      return true;
    return pids_capped();
  }();
  return capped;
#else
  return false;
#endif
}

}  // namespace vshuffle::platform

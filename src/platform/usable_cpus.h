// How many CPUs this process can use at once: the CPUs its affinity allows (`taskset`, a
// container's CPU set), and no more than its CPU quota (a container's CPU limit: cgroup v2
// cpu.max, cgroup v1 cpu.cfs_quota_us over cpu.cfs_period_us, at its cgroup or any above it). A
// quota of 1.5 CPUs counts as 1: threads beyond the quota only wait for it to come round.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vshuffle::platform {

// At least 1; counted once, on first use.
size_t usable_cpus() noexcept;

// Whether the system caps the threads this process may start tightly: an RLIMIT_NPROC (`ulimit -u`,
// which counts every thread of the user) or a cgroup pids.max at the process's cgroup or above it,
// below the tens of thousands systems set by default. Read once, on first use.
bool threads_capped() noexcept;

// The parts, on the text of the files they read, for tests.
namespace cgroup {

// A file's number: digits, with blanks around them; false for anything else ("max", "-1").
bool parse_count(std::string_view text, uint64_t& value) noexcept;

// The whole CPUs a quota allows, at least 1; 0 for no quota. cpu.max holds "max 100000" or
// "50000 100000"; cpu.cfs_quota_us holds -1 for none.
size_t cpus_from_cpu_max(std::string_view cpu_max) noexcept;
size_t cpus_from_cfs(std::string_view quota_us, std::string_view period_us) noexcept;

// From /proc/self/cgroup: the process's cgroup v2 path (the "0::" line) and its cgroup v1 paths for
// the cpu and pids controllers, each empty when there is none.
struct Membership {
  std::string unified;
  std::string cpu;
  std::string pids;
};
Membership parse_membership(std::string_view proc_self_cgroup);

// From one line of /proc/self/mountinfo: where cgroup v2 is mounted, and where the v1 cpu and pids
// controllers are, with the cgroup path each mount shows at its root. Other lines leave them alone.
struct Mounts {
  std::string unified;
  std::string cpu;
  std::string cpu_root;
  std::string pids;
  std::string pids_root;
};
void read_mount_line(std::string_view line, Mounts& mounts);

// The directories whose quota applies to a cgroup at `path` under a mount at `mount` that shows
// `mount_root`: the cgroup's own first, then each one above it up to the mount's top. Calls
// `each(directory)` on them until it returns false.
template <class Each>
void for_each_level(std::string_view mount, std::string_view mount_root, std::string_view path, Each each) {
  // Compared by hand: substr could throw, and the out_of_range it throws needs a newer C++ runtime.
  if (mount_root != "/" && path.size() >= mount_root.size() &&
      std::string_view(path.data(), mount_root.size()) == mount_root &&
      (path.size() == mount_root.size() || path[mount_root.size()] == '/'))
    path.remove_prefix(mount_root.size());
  std::string relative(path);
  while (!relative.empty() && relative.back() == '/') relative.pop_back();
  for (;;) {
    if (!each(std::string(mount) + relative)) return;
    const size_t slash = relative.rfind('/');
    if (slash == std::string::npos) return;
    relative.resize(slash);
  }
}

}  // namespace cgroup

}  // namespace vshuffle::platform

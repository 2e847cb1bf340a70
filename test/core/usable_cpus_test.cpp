// The CPU count's parts on fixture text: the quota files of cgroup v2 and v1, the process's cgroup
// lines, mountinfo lines, and the directories whose quota applies. The count itself is checked under
// a real cgroup by .ci/cgroup.sh.
#include "platform/usable_cpus.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

namespace cgroup = vshuffle::platform::cgroup;

// A result of 0 stands for no limit, so a quota smaller than one period has to come out as 1 and
// not as 0. Otherwise the division rounds down: 150000 over 100000 gives 1, and 250000 over 50000
// gives 5.
TEST(UsableCpus, QuotasCountWholeCpusAndNoneMeansNoLimit) {
  struct Case {
    const char* cpu_max;
    size_t cpus;
  };
  // A missing period still yields a count, as "200000" alone gives 2, the same as with a period of
  // 100000. A period that is present but zero or not a number gives 0, as does a quota that is
  // "max", negative, empty or not a number.
  const Case v2[] = {{"max 100000\n", 0},    {"100000 100000\n", 1}, {"50000 100000\n", 1}, {"150000 100000\n", 1},
                     {"400000 100000\n", 4}, {"250000 50000", 5},    {"200000", 2},         {"", 0},
                     {"-1 100000", 0},       {"x 100000", 0},        {"100000 0", 0},       {"100000 abc", 0}};
  for (const Case& c : v2) EXPECT_EQ(cgroup::cpus_from_cpu_max(c.cpu_max), c.cpus) << '"' << c.cpu_max << '"';

  struct CfsCase {
    const char* quota;
    const char* period;
    size_t cpus;
  };
  // Under v1 the quota and the period are separate strings and both are needed: an empty period
  // gives 0 here, unlike the missing one in cpu.max. A quota of -1 is how v1 writes no limit.
  const CfsCase v1[] = {{"-1\n", "100000\n", 0},     {"100000\n", "100000\n", 1}, {"10000\n", "100000\n", 1},
                        {"300000\n", "100000\n", 3}, {"", "100000", 0},           {"100000", "", 0},
                        {"100000", "0", 0}};
  for (const CfsCase& c : v1)
    EXPECT_EQ(cgroup::cpus_from_cfs(c.quota, c.period), c.cpus) << '"' << c.quota << "\" / \"" << c.period << '"';
}

TEST(UsableCpus, MembershipFindsTheUnifiedPathAndTheCpuController) {
  // Controllers are matched by whole name within the comma-separated second field, and the unified
  // path comes from the line with hierarchy 0 and no controllers. The cpuacct line stands before
  // the cpu line, so a match on the prefix "cpu" would pick up /x.
  const auto hybrid = cgroup::parse_membership(
      "9:name=systemd:/\n8:pids:/user.slice/u\n4:memory:/a/b\n2:cpuacct:/x\n1:cpu:/user.slice/job\n0::/user.slice/"
      "job\n");
  EXPECT_EQ(hybrid.unified, "/user.slice/job");
  EXPECT_EQ(hybrid.cpu, "/user.slice/job");
  EXPECT_EQ(hybrid.pids, "/user.slice/u");
  const auto joined = cgroup::parse_membership("3:cpuset:/\n2:cpu,cpuacct:/docker/abc\n");
  EXPECT_EQ(joined.unified, "");
  EXPECT_EQ(joined.cpu, "/docker/abc");
  const auto unified = cgroup::parse_membership("0::/system.slice/node.service");
  EXPECT_EQ(unified.unified, "/system.slice/node.service");
  EXPECT_EQ(unified.cpu, "");
  // cpuset and cpuacct are not the cpu controller.
  EXPECT_EQ(cgroup::parse_membership("5:cpuset:/a\n6:cpuacct:/b\n").cpu, "");
}

TEST(UsableCpus, MountLinesGiveTheControllersMounts) {
  cgroup::Mounts mounts;
  const char* lines[] = {
      "36 27 0:32 / /sys/fs/cgroup rw,relatime - tmpfs tmpfs rw,mode=755",
      "38 36 0:34 / /sys/fs/cgroup/cpuacct rw,relatime - cgroup cgroup rw,cpuacct",
      "37 36 0:33 /docker/abc /sys/fs/cgroup/cpu,cpuacct rw,nosuid shared:9 - cgroup cgroup rw,cpu,cpuacct",
      "46 36 0:42 / /sys/fs/cgroup/unified rw,relatime shared:2 master:1 - cgroup2 cgroup2 rw,nsdelegate",
      "47 36 0:43 / /other rw - cgroup2 cgroup2 rw",
      "44 36 0:40 /docker/abc /sys/fs/cgroup/pids rw,relatime - cgroup cgroup rw,pids",
      "garbage",
  };
  // Lines accumulate into one Mounts, and the first cgroup2 mount is kept: /other comes later and
  // does not replace it. The optional fields before the lone dash vary in number, from none to two
  // here, so the filesystem type can't be read at a fixed position.
  for (const char* line : lines) cgroup::read_mount_line(line, mounts);
  EXPECT_EQ(mounts.unified, "/sys/fs/cgroup/unified");
  EXPECT_EQ(mounts.cpu, "/sys/fs/cgroup/cpu,cpuacct");
  EXPECT_EQ(mounts.cpu_root, "/docker/abc");
  EXPECT_EQ(mounts.pids, "/sys/fs/cgroup/pids");
  EXPECT_EQ(mounts.pids_root, "/docker/abc");
}

TEST(UsableCpus, QuotasApplyFromTheCgroupUpToTheMountsTop) {
  struct Case {
    const char* mount;
    const char* root;
    const char* path;
    std::vector<std::string> levels;
  };
  // Levels run from the deepest directory up to the mount point, and the comparison below checks
  // that order too. The mount's root is cut off the front of the path before the rest is appended:
  // /docker/abc/job under root /docker/abc leaves /job, hence /sys/fs/cgroup/cpu/job.
  const Case cases[] = {
      {"/sys/fs/cgroup", "/", "/", {"/sys/fs/cgroup"}},
      {"/sys/fs/cgroup", "/", "/a/b", {"/sys/fs/cgroup/a/b", "/sys/fs/cgroup/a", "/sys/fs/cgroup"}},
      {"/sys/fs/cgroup/cpu", "/docker/abc", "/docker/abc", {"/sys/fs/cgroup/cpu"}},
      {"/sys/fs/cgroup/cpu", "/docker/abc", "/docker/abc/job", {"/sys/fs/cgroup/cpu/job", "/sys/fs/cgroup/cpu"}},
      // A sibling whose name starts the same is not under the mount's root.
      {"/m", "/docker/abc", "/docker/abcdef", {"/m/docker/abcdef", "/m/docker", "/m"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> levels;
    cgroup::for_each_level(c.mount, c.root, c.path, [&](const std::string& dir) {
      levels.push_back(dir);
      return true;
    });
    EXPECT_EQ(levels, c.levels) << c.mount << " " << c.root << " " << c.path;
  }
}

}  // namespace

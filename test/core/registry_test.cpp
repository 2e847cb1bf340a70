// The kernel registry on a table of stand-in kernels: which one it picks, and what it says when the
// forcing variable names one it cannot use. The variable is read by each registry as it is built, so
// every case builds its own.
#include "kernels/registry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

struct FakeKernel {
  const char* name;
  bool (*supported)() noexcept;
  bool correct;
};

bool yes() noexcept { return true; }
bool no() noexcept { return false; }
bool check(const FakeKernel& k) noexcept { return k.correct; }

constexpr FakeKernel kPortable{"portable", nullptr, true};
constexpr FakeKernel kWide{"wide", yes, true};
constexpr FakeKernel kWrong{"wrong", yes, false};  // runs here but fails its known answers
constexpr FakeKernel kAbsent{"absent", no, true};  // this CPU cannot run it
constexpr const FakeKernel* kTable[] = {&kPortable, &kWide, &kWrong, &kAbsent};

constexpr const char* kVariable = "VALIDATOR_SHUFFLE_REGISTRY_TEST";

using Registry = vshuffle::KernelRegistry<FakeKernel>;

struct Case {
  const char* forced;  // null: the variable is unset
  const char* active;
  const char* error;  // empty: none
};

TEST(KernelRegistry, PicksTheFastestUsableOrTheForcedKernel) {
  const Case cases[] = {
      {nullptr, "wide", ""},
      {"", "wide", ""},
      {"portable", "portable", ""},
      {"wide", "wide", ""},
      {"avx9", "wide",
       "VALIDATOR_SHUFFLE_REGISTRY_TEST=avx9 names no fake kernel of this build; usable here: portable, wide"},
      {"wrong", "wide",
       "VALIDATOR_SHUFFLE_REGISTRY_TEST=wrong names a fake kernel that cannot be used on this CPU; usable here: "
       "portable, wide"},
      {"absent", "wide",
       "VALIDATOR_SHUFFLE_REGISTRY_TEST=absent names a fake kernel that cannot be used on this CPU; usable here: "
       "portable, wide"},
      {"Wide", "wide",
       "VALIDATOR_SHUFFLE_REGISTRY_TEST=Wide names no fake kernel of this build; usable here: portable, wide"},
  };
  for (const Case& c : cases) {
    if (c.forced == nullptr)
      unsetenv(kVariable);
    else
      setenv(kVariable, c.forced, 1);
    const Registry registry({"fake kernel", kVariable, kTable, check});
    const std::string where = c.forced ? std::string("forced ") + c.forced : "unset";
    EXPECT_STREQ(registry.active().name, c.active) << where;
    EXPECT_EQ(registry.forcing_error(), c.error) << where;
  }
  unsetenv(kVariable);
}

TEST(KernelRegistry, UsableMeansSupportedAndCorrect) {
  unsetenv(kVariable);
  const Registry registry({"fake kernel", kVariable, kTable, check});
  EXPECT_TRUE(registry.usable(kPortable));
  EXPECT_TRUE(registry.usable(kWide));
  EXPECT_FALSE(registry.usable(kWrong));
  EXPECT_FALSE(registry.usable(kAbsent));
  const FakeKernel stranger{"wide", nullptr, true};  // same name, not in the table
  EXPECT_FALSE(registry.usable(stranger));
  EXPECT_EQ(registry.named("absent"), &kAbsent);
  EXPECT_EQ(registry.named("none"), nullptr);
}

TEST(KernelRegistryDeathTest, AWrongPortableKernelIsFatal) {
  static constexpr FakeKernel broken{"portable", nullptr, false};
  static constexpr const FakeKernel* table[] = {&broken, &kWide};
  EXPECT_DEATH(Registry({"fake kernel", kVariable, table, check}), "the portable fake kernel gives wrong answers");
}

}  // namespace

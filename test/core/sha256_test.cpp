#include <gtest/gtest.h>

#include "sha256.h"

namespace {

TEST(Sha256, PlaceholderBuilds) { EXPECT_NE(vshuffle::sha256::active_kernel().name, nullptr); }

}  // namespace

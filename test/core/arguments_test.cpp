/*
 * Pins down how integer_argument turns a double into an integer: which values each target type
 * accepts, and the exact text of a refusal. The first test goes through read(), which reduces a
 * result to an optional; the second inspects the error itself, row by row from a table.
 */
#include "core/arguments.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

namespace {

using vshuffle::NumberArgument;

// Turns a refusal into nullopt so that accepted and refused values can be compared in one
// expression, and checks the status of every refusal on the way.
template <class T>
std::optional<T> read(double value, const NumberArgument& argument) {
  auto result = vshuffle::integer_argument<T>(value, argument);
  if (!result) {
    EXPECT_EQ(result.error().status, vshuffle::Status::InvalidArg);
    return std::nullopt;
  }
  return result.value();
}

// Each reader at and just past both ends of what it holds: the casts there must neither wrap nor
// cut (and, under the sanitizers, never leave the target type).
TEST(NumberArguments, EachReaderTakesExactlyTheIntegersItHolds) {
  // Despite its name, this is the lowest value accepted. The Rounds argument's own range of 0 to
  // 255 is not applied by the int32_t reader, so its results reach both ends of the type.
  const double below_int32 = -2147483648.0;
  EXPECT_EQ(read<int32_t>(below_int32, vshuffle::kListRoundsArgument), std::numeric_limits<int32_t>::min());
  EXPECT_EQ(read<int32_t>(2147483647.0, vshuffle::kListRoundsArgument), std::numeric_limits<int32_t>::max());
  for (const double v : {below_int32 - 1, below_int32 - 0.5, 2147483647.5, 2147483648.0})
    EXPECT_EQ(read<int32_t>(v, vshuffle::kListRoundsArgument), std::nullopt) << v;

  EXPECT_EQ(read<uint32_t>(4294967295.0, vshuffle::kIndexArgument), 4294967295u);
  // Negative zero compares equal to zero and is accepted, while the smallest negative denormal
  // below must be refused, although a cast would truncate both to 0.
  EXPECT_EQ(read<uint32_t>(-0.0, vshuffle::kIndexArgument), 0u);
  for (const double v : {-1.0, -0.5, -std::numeric_limits<double>::denorm_min(), 4294967295.5, 4294967296.0})
    EXPECT_EQ(read<uint32_t>(v, vshuffle::kIndexArgument), std::nullopt) << v;

  // The int64_t reader stops well before its type does: safe + 1 is exact as a double and would
  // fit, yet is refused, and so is -1. The powers 2^63 and 2^64 lie outside the type, where a cast
  // would be undefined.
  const auto safe = static_cast<double>(vshuffle::kMaxSafeInteger);
  EXPECT_EQ(read<int64_t>(safe, vshuffle::kMaxEffectiveBalanceArgument), vshuffle::kMaxSafeInteger);
  for (const double v : {safe + 1, std::ldexp(1.0, 63), std::ldexp(1.0, 64), -1.0})
    EXPECT_EQ(read<int64_t>(v, vshuffle::kMaxEffectiveBalanceArgument), std::nullopt) << v;

  // NaN fails every ordered comparison, so a check that only looks for values below or above the
  // limits would let it through.
  for (const double v :
       {std::nan(""), std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()})
    EXPECT_EQ(read<uint32_t>(v, vshuffle::kRoundsArgument), std::nullopt) << v;
}

// The rows sit where JavaScript's number format changes: 0.000001 is still plain decimal but
// 1.5e-7 is not, 1e21 gains a plus sign, and exponents are not padded with zeros. 4294967386 is
// 2^32 + 90, which would pass for 90 rounds if cut to 32 bits.
TEST(NumberArguments, RefusalsNameTheArgumentItsRangeAndTheValueAsJavaScriptWritesIt) {
  const struct {
    double value;
    const NumberArgument& argument;
    const char* reason;
  } cases[] = {
      {std::nan(""), vshuffle::kListRoundsArgument, "Rounds must be an integer from 0 to 255, got NaN"},
      {4294967386.0, vshuffle::kListRoundsArgument, "Rounds must be an integer from 0 to 255, got 4294967386"},
      {-0.5, vshuffle::kCommitteeSizeArgument, "CommitteeSize must be an integer from 0 to 16777216, got -0.5"},
      {-std::numeric_limits<double>::infinity(), vshuffle::kIndexCountArgument,
       "IndexCount must be an integer from 0 to 4294967295, got -Infinity"},
      {1.5, vshuffle::kByteCountArgument, "ByteCount must be an integer from 1 to 2, got 1.5"},
      {9007199254740992.0, vshuffle::kEffectiveBalanceIncrementArgument,
       "EffectiveBalanceIncrement must be an integer from 0 to 9007199254740991, got 9007199254740992"},
      {1e21, vshuffle::kIndexArgument, "Index must be an integer from 0 to 4294967295, got 1e+21"},
      {1.5e-7, vshuffle::kIndexArgument, "Index must be an integer from 0 to 4294967295, got 1.5e-7"},
      {0.000001, vshuffle::kIndexArgument, "Index must be an integer from 0 to 4294967295, got 0.000001"},
      {0.1 + 0.2, vshuffle::kIndexArgument, "Index must be an integer from 0 to 4294967295, got 0.30000000000000004"},
      {5e-324, vshuffle::kIndexArgument, "Index must be an integer from 0 to 4294967295, got 5e-324"},
      {-1.7976931348623157e308, vshuffle::kIndexArgument,
       "Index must be an integer from 0 to 4294967295, got -1.7976931348623157e+308"},
  };
  for (const auto& c : cases) {
    // int64_t can hold 4294967386, so that row is refused by the argument's range and not by the
    // type's limits.
    auto result = vshuffle::integer_argument<int64_t>(c.value, c.argument);
    // Stops here on an unexpected success, since the lines below read the error.
    ASSERT_FALSE(result.ok()) << c.reason;
    EXPECT_EQ(result.error().status, vshuffle::Status::InvalidArg);
    EXPECT_EQ(result.error().reason, c.reason);
  }
}

}  // namespace

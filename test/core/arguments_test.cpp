/*
 * Checks how numbers arriving as doubles become integers, and what the refusal says when they
 * cannot. Two helpers flatten a reader's result into an optional, so one equality covers both
 * outcomes: a value for an accepted double, an empty optional for a refused one. The first two
 * tests go through those helpers and probe the edges of the 32-bit and 64-bit types. The last
 * calls the reader directly, because it needs the error's text.
 */
#include "core/arguments.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

namespace {

using vshuffle::NumberArgument;

// T sets the integer type to convert to, while the argument carries the name and range that a
// refusal reports. An empty result also means the status was checked here, so callers compare
// values only.
template <class T>
std::optional<T> read(double value, const NumberArgument& argument) {
  auto result = vshuffle::integer_argument<T>(value, argument);
  if (!result) {
    // EXPECT rather than ASSERT, since the fatal macros return without a value and do not compile
    // in a function that returns one.
    EXPECT_EQ(result.error().status, vshuffle::Status::InvalidArg);
    return std::nullopt;
  }
  return result.value();
}

std::optional<int32_t> read_int32(double value, const NumberArgument& argument) {
  auto result = vshuffle::int32_argument(value, argument);
  if (!result) {
    EXPECT_EQ(result.error().status, vshuffle::Status::InvalidArg);
    return std::nullopt;
  }
  return result.value();
}

// The signed 32-bit reader wraps an integer outside 32 bits as the host does, unless it lands on an
// accepted value; the arithmetic must stay exact up to the largest doubles.
TEST(NumberArguments, TheSigned32BitReaderWrapsOnlyOntoRefusedValues) {
  const auto& rounds = vshuffle::kListRoundsArgument;
  const double two32 = 4294967296.0;
  EXPECT_EQ(read_int32(-2147483648.0, rounds), std::numeric_limits<int32_t>::min());
  EXPECT_EQ(read_int32(2147483647.0, rounds), std::numeric_limits<int32_t>::max());
  EXPECT_EQ(read_int32(-0.0, rounds), 0);
  EXPECT_EQ(read_int32(2147483648.0, rounds), std::numeric_limits<int32_t>::min());
  EXPECT_EQ(read_int32(-2147483649.0, rounds), std::numeric_limits<int32_t>::max());
  // One past the accepted 0 to 255, so the wrapped 256 comes back as a value instead of a refusal.
  EXPECT_EQ(read_int32(two32 + 256, rounds), 256);
  EXPECT_EQ(read_int32(-two32 - 1, rounds), -1);
  EXPECT_EQ(read_int32(std::ldexp(1.0, 40) + 300, rounds), 300);
  EXPECT_EQ(read_int32(std::ldexp(1.0, 52) + 2147483648.0, rounds), std::numeric_limits<int32_t>::min());
  // The integers here are all refused because they wrap into 0 to 255: two32 + 90 gives 90, -two32
  // + 1 gives 1, and the huge powers of two, like the largest double, are multiples of 2^32 and
  // give 0. The rest are fractions, NaN and infinity, which have no integer to wrap.
  for (const double v :
       {two32, two32 + 90, two32 + 255, -two32 + 1, std::ldexp(1.0, 53), std::ldexp(1.0, 1000), -std::ldexp(1.0, 80),
        std::numeric_limits<double>::max(), 2147483648.5, 10.5, std::nan(""), std::numeric_limits<double>::infinity()})
    EXPECT_EQ(read_int32(v, rounds), std::nullopt) << v;
  // Accepted values are 1 and 2, so a wrap onto 1 is refused while a wrap onto 3 is returned.
  EXPECT_EQ(read_int32(two32 + 1, vshuffle::kByteCountArgument), std::nullopt);
  EXPECT_EQ(read_int32(two32 + 3, vshuffle::kByteCountArgument), 3);
}

// Each reader at and just past both ends of what it holds: the casts there must neither wrap nor
// cut (and, under the sanitizers, never leave the target type).
TEST(NumberArguments, EachReaderTakesExactlyTheIntegersItHolds) {
  EXPECT_EQ(read<uint32_t>(4294967295.0, vshuffle::kIndexArgument), 4294967295u);
  EXPECT_EQ(read<uint32_t>(-0.0, vshuffle::kIndexArgument), 0u);
  // Truncation would turn -0.5 and the tiniest negative into 0, and 4294967295.5 into the maximum,
  // so fractions have to be caught before the cast.
  for (const double v : {-1.0, -0.5, -std::numeric_limits<double>::denorm_min(), 4294967295.5, 4294967296.0})
    EXPECT_EQ(read<uint32_t>(v, vshuffle::kIndexArgument), std::nullopt) << v;

  const auto& balance = vshuffle::kMaxEffectiveBalanceArgument;
  // Doubles just below 2^63 are 1024 apart, so the largest one is 2^63 - 1024, which is the
  // int64_t maximum less 1023.
  const double below_2_63 = std::nextafter(std::ldexp(1.0, 63), 0.0);
  EXPECT_EQ(read<int64_t>(below_2_63, balance), std::numeric_limits<int64_t>::max() - 1023);
  EXPECT_EQ(read<int64_t>(-std::ldexp(1.0, 63), balance), std::numeric_limits<int64_t>::min());
  EXPECT_EQ(read<int64_t>(std::ldexp(1.0, 53) + 2, balance), (int64_t{1} << 53) + 2);
  EXPECT_EQ(read<int64_t>(-1.0, balance), -1);
  // The int64_t maximum itself rounds up to 2^63 as a double, so an inclusive comparison against
  // it would let 2^63 through to an overflowing cast.
  for (const double v : {std::ldexp(1.0, 63), std::nextafter(-std::ldexp(1.0, 63), -1e300), std::ldexp(1.0, 64), -0.5})
    EXPECT_EQ(read<int64_t>(v, balance), std::nullopt) << v;

  // NaN compares false with everything, so a check that only looks for values below or above the
  // range would miss it.
  for (const double v :
       {std::nan(""), std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()})
    EXPECT_EQ(read<uint32_t>(v, vshuffle::kRoundsArgument), std::nullopt) << v;
}

TEST(NumberArguments, RefusalsNameTheArgumentItsRangeAndTheValueAsJavaScriptWritesIt) {
  // The reasons pin JavaScript's number format: the shortest digits that read back as the same
  // double, zero-padded, hence 9223372036854776000 for 2^63. Exponents start at 1e+21 and below
  // 0.000001.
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
      {9223372036854775808.0, vshuffle::kEffectiveBalanceIncrementArgument,
       "EffectiveBalanceIncrement must be an integer from -9223372036854775808 to 9223372036854775807, got "
       "9223372036854776000"},
      {1e21, vshuffle::kIndexArgument, "Index must be an integer from 0 to 4294967295, got 1e+21"},
      {1.5e-7, vshuffle::kIndexArgument, "Index must be an integer from 0 to 4294967295, got 1.5e-7"},
      {0.000001, vshuffle::kIndexArgument, "Index must be an integer from 0 to 4294967295, got 0.000001"},
      {0.1 + 0.2, vshuffle::kIndexArgument, "Index must be an integer from 0 to 4294967295, got 0.30000000000000004"},
      {5e-324, vshuffle::kIndexArgument, "Index must be an integer from 0 to 4294967295, got 5e-324"},
      {-1.7976931348623157e308, vshuffle::kIndexArgument,
       "Index must be an integer from 0 to 4294967295, got -1.7976931348623157e+308"},
  };
  for (const auto& c : cases) {
    // 4294967386 fits int64_t, so its refusal has to come from the argument and not from the
    // type's limits.
    auto result = vshuffle::integer_argument<int64_t>(c.value, c.argument);
    ASSERT_FALSE(result.ok()) << c.reason;
    EXPECT_EQ(result.error().status, vshuffle::Status::InvalidArg);
    EXPECT_EQ(result.error().reason, c.reason);
  }
}

}  // namespace

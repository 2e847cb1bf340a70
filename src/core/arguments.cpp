/*
 * Checks the arguments of shuffles and selections before any work is done on them, and words the
 * refusals. Each check returns at the first rule broken, so the order of its tests decides which
 * message the caller sees. The list check reports GenericFailure, while the others report
 * InvalidArg. Nothing here keeps state, and the checks look at the seed's length but not at its
 * bytes.
 */
#include "core/arguments.h"

#include <cmath>
#include <limits>
#include <string>

#include "core/number_text.h"

namespace vshuffle {

namespace {

// Has no full stop because check_index_shuffler appends the length it got.
constexpr const char* kSeedLength = "Shuffling seed must be 32 bytes long";
constexpr const char* kListTooLong = "ActiveIndices must fit in a u32";

std::string above_limit(const char* what, uint64_t value, uint64_t limit) {
  return std::string(what) + " " + std::to_string(value) + " is above the limit of " + std::to_string(limit);
}

Error invalid(std::string reason) { return make_error(Status::InvalidArg, std::move(reason)); }

}  // namespace

Error refuse_number(double value, const NumberArgument& argument) {
  return invalid(std::string(argument.name) + " must be an integer from " + std::to_string(argument.min) + " to " +
                 std::to_string(argument.max) + ", got " + number_text(value));
}

// Any integer that fits 32 bits is returned even when it lies outside the argument's own limits,
// which are left to the caller. A larger one is wrapped modulo 2^32 into the signed range:
// 4294967306 becomes 10, and 3000000000 becomes -1294967296.
Result<int32_t> int32_argument(double value, const NumberArgument& argument) {
  // The finite test is needed for infinities, which equal their own truncation.
  if (!std::isfinite(value) || std::trunc(value) != value) return refuse_number(value, argument);
  if (value >= static_cast<double>(kInt32Min) && value <= static_cast<double>(kInt32Max))
    return static_cast<int32_t>(value);
  // Exact: fmod of doubles has no rounding, and every step stays below 2^33 in magnitude.
  constexpr double kTwo32 = 4294967296.0;
  double wrapped = std::fmod(value, kTwo32);
  // fmod keeps the sign of the value: -4294967295 stays as it is and becomes 1 here.
  if (wrapped < 0) wrapped += kTwo32;
  if (wrapped > static_cast<double>(kInt32Max)) wrapped -= kTwo32;
  const auto integer = static_cast<int32_t>(wrapped);
  // A wrapped value inside the limits would pass for a legal argument, so the original is refused
  // here. One outside them is returned for the caller to refuse.
  if (integer >= argument.min && integer <= argument.max) return refuse_number(value, argument);
  return integer;
}

Result<void> check_list_shuffle(size_t count, std::span<const uint8_t> seed, int32_t rounds) {
  // Such a shuffle is a copy, so a seed of any length and even negative rounds pass when there are
  // fewer than 2 elements.
  if (rounds == 0 || count < 2) return {};
  if (static_cast<uint64_t>(count) > UINT32_MAX) return make_error(Status::GenericFailure, kListTooLong);
  if (seed.size() != kSeedSize) return make_error(Status::GenericFailure, kSeedLength);
  // The negative test matters because the count is later cast to unsigned, where -1 would become
  // 4294967295.
  if (rounds < 0 || rounds > kMaxListRounds)
    return make_error(Status::GenericFailure, "Rounds must be between 0 and " + std::to_string(kMaxListRounds));
  return {};
}

// The seed length is checked even for 0 rounds, unlike for lists. An index count of 0 is not
// looked at here; check_index_query deals with it on each lookup.
Result<void> check_index_shuffler(std::span<const uint8_t> seed, uint32_t round_count) {
  if (seed.size() != kSeedSize) return invalid(std::string(kSeedLength) + ", got " + std::to_string(seed.size()));
  if (round_count > kMaxRounds) return invalid(above_limit("Rounds", round_count, kMaxRounds));
  return {};
}

Result<void> check_index_query(uint32_t index_count, uint32_t round_count) {
  // With no indices there is no pivot to reduce modulo 0; only a shuffle of 0 rounds has an answer.
  if (index_count == 0 && round_count > 0) return invalid("Index count is 0: there is no index to shuffle");
  return {};
}

Result<void> check_selection_sizes(std::span<const uint8_t> seed, size_t active_count, uint32_t count,
                                   uint32_t rounds) {
  if (seed.size() != kSeedSize) return invalid(kSeedLength);
  if (static_cast<uint64_t>(active_count) > UINT32_MAX) return invalid(kListTooLong);
  // A count of 0 needs no candidates, so it passes with an empty list.
  if (count > 0 && active_count == 0) return invalid("Active indices must not be empty to select validators");
  if (count > kMaxCommitteeSize) return invalid(above_limit("Committee size", count, kMaxCommitteeSize));
  if (rounds > kMaxRounds) return invalid(above_limit("Rounds", rounds, kMaxRounds));
  return {};
}

// max_random must be above 0, since it is a divisor below.
Result<void> check_selection_balances(int64_t max_effective_balance, int64_t effective_balance_increment,
                                      int64_t max_random) {
  if (effective_balance_increment == 0) return invalid("Effective balance increment must not be 0");
  // The quotient would be 2^63, one more than int64_t can hold.
  if (max_effective_balance == std::numeric_limits<int64_t>::min() && effective_balance_increment == -1)
    return invalid("Max effective balance divided by effective balance increment overflows 64 bits");
  const int64_t max_increments = max_effective_balance / effective_balance_increment;
  // Dividing the limits keeps the test itself from overflowing. With a max_random of 255,
  // 36170086419038336 increments pass and one more is refused.
  if (max_increments > std::numeric_limits<int64_t>::max() / max_random ||
      max_increments < std::numeric_limits<int64_t>::min() / max_random)
    return invalid("Max effective balance in increments times the largest random value does not fit in 64 bits");
  return {};
}

}  // namespace vshuffle

// What the core accepts from its callers: every limit and every refusal message, in one place. The
// binding converts JavaScript values and hands them here; it decides nothing about them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <string_view>

#include "core/result.h"

namespace vshuffle {

inline constexpr size_t kSeedSize = 32;
// The list shuffles take a round number in one byte.
inline constexpr int32_t kMaxListRounds = 255;
// A bound above every real round count (mainnet uses 90) for the single-index shuffler and the
// selections, whose first query would otherwise run for hours and fill memory.
inline constexpr uint32_t kMaxRounds = 65536;
// Far above any real committee (sync committees have 512 members).
inline constexpr uint32_t kMaxCommitteeSize = 1u << 24;

// A number argument: its name in refusals, the integers its reader takes and hands to the checks
// below, and the range the argument accepts, which a refusal names. A number that is not one of
// those integers (NaN, an infinity, a fraction, or an integer the reader cannot hold) is refused
// here; an integer the reader holds but the argument does not accept is refused by its check. The
// signed 32-bit readers are the exception: see int32_argument.
struct NumberArgument {
  std::string_view name;
  int64_t read_min;
  int64_t read_max;
  int64_t min;
  int64_t max;
};

inline constexpr int64_t kInt32Min = std::numeric_limits<int32_t>::min();
inline constexpr int64_t kInt32Max = std::numeric_limits<int32_t>::max();
inline constexpr int64_t kUint32Max = std::numeric_limits<uint32_t>::max();
inline constexpr int64_t kInt64Min = std::numeric_limits<int64_t>::min();
inline constexpr int64_t kInt64Max = std::numeric_limits<int64_t>::max();
// The largest number below 2^63; INT64_MAX itself is no number and would round up to 2^63.
inline constexpr int64_t kInt64NumberMax = kInt64Max - 1023;

// The list shuffles keep their own refusal of integer round counts outside 0 to 255.
inline constexpr NumberArgument kListRoundsArgument{"Rounds", kInt32Min, kInt32Max, 0, kMaxListRounds};
inline constexpr NumberArgument kRoundsArgument{"Rounds", 0, kUint32Max, 0, kMaxRounds};
inline constexpr NumberArgument kIndexCountArgument{"IndexCount", 0, kUint32Max, 0, kUint32Max};
inline constexpr NumberArgument kIndexArgument{"Index", 0, kUint32Max, 0, kUint32Max};
inline constexpr NumberArgument kCommitteeSizeArgument{"CommitteeSize", 0, kUint32Max, 0, kMaxCommitteeSize};
// Integers other than 1 and 2 keep the enum's own refusal.
inline constexpr NumberArgument kByteCountArgument{"ByteCount", kInt32Min, kInt32Max, 1, 2};
// Any signed 64-bit integer: a selection is computed for every pair of balances but the few that
// check_selection_balances refuses, a maximum below the increment (every draw accepts) included.
inline constexpr NumberArgument kMaxEffectiveBalanceArgument{"MaxEffectiveBalance", kInt64Min, kInt64NumberMax,
                                                             kInt64Min, kInt64Max};
inline constexpr NumberArgument kEffectiveBalanceIncrementArgument{"EffectiveBalanceIncrement", kInt64Min,
                                                                   kInt64NumberMax, kInt64Min, kInt64Max};

// InvalidArg "<name> must be an integer from <min> to <max>, got <value>".
Error refuse_number(double value, const NumberArgument& argument);

// The integer `value` stands for (-0 is 0), if the argument's reader holds it; T is the type of that
// reader, whose range holds the argument's read range. Inline: `get` reads its index here on every
// call.
template <class T>
Result<T> integer_argument(double value, const NumberArgument& argument) {
  static_assert(std::numeric_limits<T>::is_integer);
  // NaN fails both comparisons; the bounds are exact as doubles, so no cast leaves T.
  if (value >= static_cast<double>(argument.read_min) && value <= static_cast<double>(argument.read_max)) {
    const auto integer = static_cast<T>(value);
    if (static_cast<double>(integer) == value) return integer;
  }
  return refuse_number(value, argument);
}

// A signed 32-bit reader takes an integer outside 32 bits as the host does, modulo 2^32 (2^31 reads
// as -2^31), so that it meets the argument's own refusal, as it always did (a round count of 2^31
// fails the shuffle's check, as a rejection for the async forms). Only an integer that would be
// read so as one the argument accepts is refused here, since it would be taken for another number
// with no sign of it (2^32 + 90 rounds read as 90); so are NaN, the infinities and fractions.
Result<int32_t> int32_argument(double value, const NumberArgument& argument);

// The whole-list shuffle's own checks, as GenericFailure. A list of fewer than 2 elements, or 0
// rounds, is returned unchanged before anything else is looked at, so it is always accepted.
Result<void> check_list_shuffle(size_t count, std::span<const uint8_t> seed, int32_t rounds);

// The single-index shuffler's construction and query, as InvalidArg.
Result<void> check_index_shuffler(std::span<const uint8_t> seed, uint32_t round_count);
Result<void> check_index_query(uint32_t index_count, uint32_t round_count);

// The selections' checks, as InvalidArg: first the sizes, then the balance arithmetic, given the
// largest random value of a draw (255 or 65535).
Result<void> check_selection_sizes(std::span<const uint8_t> seed, size_t active_count, uint32_t count, uint32_t rounds);
Result<void> check_selection_balances(int64_t max_effective_balance, int64_t effective_balance_increment,
                                      int64_t max_random);

}  // namespace vshuffle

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
// Balances are unsigned Gwei amounts. Above 2^53 a JavaScript number no longer holds every integer,
// so a balance there may not be the one the caller computed; real ones (2048e9) are far below.
inline constexpr int64_t kMaxSafeInteger = (int64_t{1} << 53) - 1;

// A number argument: its name in refusals, the integers its reader takes and hands to the checks
// below, and the range the argument accepts, which a refusal names. A number that is not one of
// those integers (NaN, an infinity, a fraction, or an integer the reader cannot hold) is refused
// here; an integer the reader holds but the argument does not accept is refused by its check.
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

// The list shuffles keep their own refusal of integer round counts outside 0 to 255.
inline constexpr NumberArgument kListRoundsArgument{"Rounds", kInt32Min, kInt32Max, 0, kMaxListRounds};
inline constexpr NumberArgument kRoundsArgument{"Rounds", 0, kUint32Max, 0, kMaxRounds};
inline constexpr NumberArgument kIndexCountArgument{"IndexCount", 0, kUint32Max, 0, kUint32Max};
inline constexpr NumberArgument kIndexArgument{"Index", 0, kUint32Max, 0, kUint32Max};
inline constexpr NumberArgument kCommitteeSizeArgument{"CommitteeSize", 0, kUint32Max, 0, kMaxCommitteeSize};
// Integers other than 1 and 2 keep the enum's own refusal.
inline constexpr NumberArgument kByteCountArgument{"ByteCount", kInt32Min, kInt32Max, 1, 2};
inline constexpr NumberArgument kMaxEffectiveBalanceArgument{"MaxEffectiveBalance", 0, kMaxSafeInteger, 0,
                                                             kMaxSafeInteger};
inline constexpr NumberArgument kEffectiveBalanceIncrementArgument{"EffectiveBalanceIncrement", 0, kMaxSafeInteger, 0,
                                                                   kMaxSafeInteger};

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

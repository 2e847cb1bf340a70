// What the core accepts from its callers: every limit and every refusal message, in one place. The
// binding converts JavaScript values and hands them here; it decides nothing about them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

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

// The whole-list shuffle's own checks, as GenericFailure. A list of fewer than 2 elements, or 0
// rounds, is returned unchanged before anything else is looked at, so it is always accepted.
Result<void> check_list_shuffle(size_t count, std::span<const uint8_t> seed, int32_t rounds);

// The single-index shuffler's construction and query, as InvalidArg.
Result<void> check_index_shuffler(std::span<const uint8_t> seed, uint32_t round_count);
Result<void> check_index_query(uint32_t index_count, uint32_t round_count);

// The selections' checks of their sizes, as InvalidArg; the balance arithmetic is checked with the
// selection itself.
Result<void> check_selection_sizes(std::span<const uint8_t> seed, size_t active_count, uint32_t count, uint32_t rounds);

}  // namespace vshuffle

#include "core/arguments.h"

#include <string>

namespace vshuffle {

namespace {

constexpr const char* kSeedLength = "Shuffling seed must be 32 bytes long";
constexpr const char* kListTooLong = "ActiveIndices must fit in a u32";

std::string above_limit(const char* what, uint64_t value, uint64_t limit) {
  return std::string(what) + " " + std::to_string(value) + " is above the limit of " + std::to_string(limit);
}

Error invalid(std::string reason) { return make_error(Status::InvalidArg, std::move(reason)); }

}  // namespace

Result<void> check_list_shuffle(size_t count, std::span<const uint8_t> seed, int32_t rounds) {
  if (rounds == 0 || count < 2) return {};
  if (static_cast<uint64_t>(count) > UINT32_MAX) return make_error(Status::GenericFailure, kListTooLong);
  if (seed.size() != kSeedSize) return make_error(Status::GenericFailure, kSeedLength);
  if (rounds < 0 || rounds > kMaxListRounds)
    return make_error(Status::GenericFailure, "Rounds must be between 0 and " + std::to_string(kMaxListRounds));
  return {};
}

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
  if (count > 0 && active_count == 0) return invalid("Active indices must not be empty to select validators");
  if (count > kMaxCommitteeSize) return invalid(above_limit("Committee size", count, kMaxCommitteeSize));
  if (rounds > kMaxRounds) return invalid(above_limit("Rounds", rounds, kMaxRounds));
  return {};
}

}  // namespace vshuffle

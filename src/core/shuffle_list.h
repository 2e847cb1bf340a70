// The whole-list shuffle: permutes a list of validator indices in place, round by round, swapping
// mirrored pairs by the decision bits of the round's source digests.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "core/owned_buffer.h"
#include "core/result.h"
#include "kernels/backend.h"

namespace vshuffle {

// Takes the list over for the call: returns the same storage, permuted forwards (rounds ascending,
// the direction of shuffleList) or backwards (rounds descending, unshuffleList), or releases it and
// returns a GenericFailure. A round count of 0, or a list of fewer than 2 elements, returns the list
// unchanged before anything else is checked. No allocation on the success path.
Result<OwnedBuffer<uint32_t>> inner_shuffle_list(OwnedBuffer<uint32_t> indices, std::span<const uint8_t> seed,
                                                 int32_t rounds, bool forwards,
                                                 const Backend& backend = default_backend());

// The same shuffle of a copy of `indices`, the caller's list left as it is. For large lists the
// digests of the first rounds are hashed on a second thread while the copy is made; that thread is
// joined before the call returns.
Result<OwnedBuffer<uint32_t>> shuffled_copy(std::span<const uint32_t> indices, std::span<const uint8_t> seed,
                                            int32_t rounds, bool forwards, const Backend& backend = default_backend());

// The same for callers that already validated their arguments (seed of 32 bytes, size < 2^32), with
// the name a failed copy reports.
Result<OwnedBuffer<uint32_t>> shuffled_copy_of(std::span<const uint32_t> indices, const uint8_t seed[32],
                                               uint32_t rounds, bool forwards, const Backend& backend,
                                               std::string_view what);

// The same rounds on caller-owned storage, for callers that already validated their arguments
// (seed of 32 bytes, 0 <= rounds <= 255, 2 <= size < 2^32).
void shuffle_in_place(std::span<uint32_t> list, const uint8_t seed[32], uint32_t rounds, bool forwards,
                      const Backend& backend) noexcept;

}  // namespace vshuffle

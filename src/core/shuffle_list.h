// The whole-list shuffle: permutes a list of validator indices in place, round by round, swapping
// mirrored pairs by the decision bits of the round's source digests. Long lists are shuffled by
// several threads at once: the calling thread and helpers from the process's pool.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "core/owned_buffer.h"
#include "core/result.h"
#include "kernels/backend.h"

namespace vshuffle {

// How a shuffle shares its rounds with helper threads. Results never depend on it.
struct Sharing {
  // Threads, the caller included; 0 takes the process's setting (VALIDATOR_SHUFFLE_THREADS, never
  // more than the CPUs the process may use), and then the fixed rule of thread_rule.h decides how
  // many a shuffle of its size takes, and how. A count given here may exceed the setting (tests
  // and benchmarks).
  size_t threads = 0;
  // For a call on the host's worker pool, beside others like it: helpers only while no other
  // shuffle shares its rounds in the process, so that calls in flight together do not slow each
  // other down.
  bool only_when_alone = false;
  // Tests and benchmarks: share any list, however short, on all the threads; helpers that stop in
  // the middle of their shares now and then.
  bool ignore_threshold = false;
  bool helpers_dawdle = false;
};

// Takes the list over for the call: returns the same storage, permuted forwards (rounds ascending,
// the direction of shuffleList) or backwards (rounds descending, unshuffleList), or releases it and
// returns a GenericFailure. A round count of 0, or a list of fewer than 2 elements, returns the list
// unchanged before anything else is checked. No allocation on the success path but for the plan of
// a shared shuffle, whose failure only means that the caller shuffles alone.
Result<OwnedBuffer<uint32_t>> inner_shuffle_list(OwnedBuffer<uint32_t> indices, std::span<const uint8_t> seed,
                                                 int32_t rounds, bool forwards,
                                                 const Backend& backend = default_backend(),
                                                 const Sharing& sharing = {});

// The same shuffle of a copy of `indices`, the caller's list left as it is.
Result<OwnedBuffer<uint32_t>> shuffled_copy(std::span<const uint32_t> indices, std::span<const uint8_t> seed,
                                            int32_t rounds, bool forwards, const Backend& backend = default_backend(),
                                            const Sharing& sharing = {});

// The same for callers that already validated their arguments (seed of 32 bytes, size < 2^32), with
// the name a failed copy reports.
Result<OwnedBuffer<uint32_t>> shuffled_copy_of(std::span<const uint32_t> indices, const uint8_t seed[32],
                                               uint32_t rounds, bool forwards, const Backend& backend,
                                               std::string_view what, const Sharing& sharing = {});

// Copies `source` into `dest` (the same length, memory of the caller's, such as a result that the
// JavaScript engine owns) and shuffles it there, for callers that already validated their
// arguments (seed of 32 bytes, size < 2^32; selections take up to 65536 rounds). Threads that help with the copy
// and the rounds are done with `dest` when this returns.
void shuffle_into(std::span<const uint32_t> source, std::span<uint32_t> dest, const uint8_t seed[32], uint32_t rounds,
                  bool forwards, const Backend& backend, const Sharing& sharing = {}) noexcept;

// The rounds on caller-owned storage on this thread alone, for callers that already validated their
// arguments (seed of 32 bytes, 2 <= size < 2^32).
void shuffle_in_place(std::span<uint32_t> list, const uint8_t seed[32], uint32_t rounds, bool forwards,
                      const Backend& backend) noexcept;

// How many helpers a shuffle of `n` elements and `rounds` rounds asks for, before it knows how
// many it gets.
size_t shuffle_helpers_wanted(size_t n, uint32_t rounds, const Sharing& sharing) noexcept;

}  // namespace vshuffle

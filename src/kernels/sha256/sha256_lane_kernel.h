// A lane kernel: one message per 32-bit lane of a vector, the rounds and the reduced schedule
// PrefixedRounds's. An instruction-set file gives only its group function and its support
// condition, and this makes the rest of the kernel:
//
//   struct Group {
//     static constexpr size_t kLanes = 8;      // messages per group
//     static constexpr size_t kMinPadded = 3;  // a rest below this is hashed one at a time
//     static void hash(const detail::BatchSchedule& s, const PrefixState& prefix,
//                      const uint64_t (&bits)[kLanes], uint8_t* out);
//     // optional: a narrower group for a rest of kMinPadded .. kNarrowLanes messages
//     static constexpr size_t kNarrowLanes = 8;
//     static void hash_narrow(const detail::BatchSchedule& s, const PrefixState& prefix,
//                             const uint64_t (&bits)[kNarrowLanes], uint8_t* out);
//   };
//   extern const Kernel kName = lane_kernel<Group>("name", supported);
//
// `bits[n]` are bytes 32-39 of message n's padded block (see tail_bits); a group writes its digests
// to out, 32 bytes each. Each file defines its object extern, which gives a const object the
// external linkage the registry's table needs. Everything here is in an anonymous namespace and
// instantiated only with each file's own types, so every kernel gets a copy built with its flags.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kernels/sha256/sha256_rounds.h"
#include "kernels/sha256/sha256_tails.h"

namespace vshuffle::sha256 {
namespace {

template <class Group>
struct LaneBatch {
  static constexpr size_t kLanes = Group::kLanes;

  // Every message from the schedule but a rest below kMinPadded; returns how many it hashed.
  template <size_t kTail>
  static size_t hash_vectors(const detail::BatchSchedule& s, const PrefixState& prefix, const uint8_t* tails,
                             size_t count, uint8_t* out) {
    size_t k = 0;
    for (; k + kLanes <= count; k += kLanes) {
      uint64_t bits[kLanes];
      pack_tails<kTail>(tails + k * kTail, bits);
      Group::hash(s, prefix, bits, out + k * kDigestSize);
    }
    const size_t rest = count - k;
    if (rest < Group::kMinPadded) return k;
    if constexpr (requires { Group::kNarrowLanes; }) {
      if (rest <= Group::kNarrowLanes) {
        hash_padded<kTail, Group::kNarrowLanes>(tails + k * kTail, rest, out + k * kDigestSize,
                                                [&](const uint64_t(&bits)[Group::kNarrowLanes], uint8_t* digests) {
                                                  Group::hash_narrow(s, prefix, bits, digests);
                                                });
        return count;
      }
    }
    hash_padded<kTail, kLanes>(
        tails + k * kTail, rest, out + k * kDigestSize,
        [&](const uint64_t(&bits)[kLanes], uint8_t* digests) { Group::hash(s, prefix, bits, digests); });
    return count;
  }

  template <size_t kTail>
  static void hash(const PrefixState& prefix, const uint8_t* tails, size_t count, uint8_t* out) {
    size_t k = 0;
    if (count >= Group::kMinPadded) {
      detail::BatchSchedule s;
      detail::prepare_batch(prefix, kTail, s);
      k = hash_vectors<kTail>(s, prefix, tails, count, out);
    }
    if (k < count) detail::hash_prefixed_portable(prefix, tails + k * kTail, kTail, count - k, out + k * kDigestSize);
  }

  template <size_t kTail>
  static void hash_prepared(const PreparedPrefix& prepared, const uint8_t* tails, size_t count, uint8_t* out) {
    const detail::PreparedSchedule& p = detail::prepared_schedule(prepared);
    const size_t k = hash_vectors<kTail>(p.schedule, p.prefix, tails, count, out);
    if (k < count) detail::hash_prepared_portable(prepared, tails + k * kTail, count - k, out + k * kDigestSize);
  }
};

template <class Group>
constexpr BatchFn kLaneBatchByTail[kMaxTailSize + 1] = VSHUFFLE_BATCH_BY_TAIL(LaneBatch<Group>::template hash);
template <class Group>
constexpr PreparedBatchFn kLanePreparedByTail[kMaxTailSize + 1] =
    VSHUFFLE_BATCH_BY_TAIL(LaneBatch<Group>::template hash_prepared);

// Its free lanes are all its lanes: a group of them takes about the time of a lone message.
template <class Group>
constexpr Kernel lane_kernel(const char* name, bool (*supported)() noexcept) {
  return {name,
          supported,
          Group::kLanes,
          hash_by_tail<kLaneBatchByTail<Group>>,
          detail::prepare_schedule,
          hash_prepared_by_tail<kLanePreparedByTail<Group>>};
}

}  // namespace
}  // namespace vshuffle::sha256

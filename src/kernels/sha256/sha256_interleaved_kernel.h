// An interleaved kernel: SHA-256 instructions that do a few rounds of one message at a time, with
// up to four independent messages side by side so that one's rounds run while another's wait for
// their inputs. An instruction-set file gives only its group function and its support condition,
// and this makes the rest of the kernel:
//
//   struct Rounds {
//     struct Shared { ... };  // what a prefix and a tail size give every message
//     template <size_t kTail> static void prepare(const PrefixState& prefix, Shared& shared);
//     template <size_t N> static void hash(const Shared& shared, const uint64_t (&bits)[N],
//                                          uint8_t* out);  // N is 1 to 4
//   };
//   extern const Kernel kName = interleaved_kernel<Rounds>("name", supported);
//
// `bits[n]` are bytes 32-39 of message n's padded block (see tail_bits). Shared is worked out once
// per call, or once for good in the prepared form, where it lives in PreparedPrefix's bytes. Each
// file defines its object extern, which gives a const object the external linkage the registry's
// table needs. Everything here is in an anonymous namespace and instantiated only with each file's
// own types, so every kernel gets a copy built with its flags.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kernels/sha256/sha256_rounds.h"
#include "kernels/sha256/sha256_tails.h"

namespace vshuffle::sha256 {
namespace {

template <class Rounds>
struct InterleavedBatch {
  using Shared = typename Rounds::Shared;
  static_assert(sizeof(Shared) <= sizeof(PreparedPrefix::bytes) && alignof(Shared) <= alignof(PreparedPrefix));

  template <size_t kTail>
  static VSHUFFLE_SHA_INLINE void hash_with(const Shared& c, const uint8_t* tails, size_t count, uint8_t* out) {
    in_groups_of_four<kTail>(tails, count, out, [&c]<size_t N>(const uint8_t* group, uint8_t* digests) {
      uint64_t bits[N];
      pack_tails<kTail>(group, bits);
      Rounds::template hash<N>(c, bits, digests);
    });
  }

  template <size_t kTail>
  static void hash(const PrefixState& prefix, const uint8_t* tails, size_t count, uint8_t* out) {
    Shared c;
    Rounds::template prepare<kTail>(prefix, c);
    hash_with<kTail>(c, tails, count, out);
  }

  template <size_t kTail>
  static void hash_prepared(const PreparedPrefix& prepared, const uint8_t* tails, size_t count, uint8_t* out) {
    hash_with<kTail>(*reinterpret_cast<const Shared*>(prepared.bytes), tails, count, out);
  }

  template <size_t kTail>
  static void prepare(const PrefixState& prefix, PreparedPrefix& prepared) {
    Rounds::template prepare<kTail>(prefix, *reinterpret_cast<Shared*>(prepared.bytes));
    prepared.tail_size = kTail;
  }
};

template <class Rounds>
constexpr BatchFn kInterleavedByTail[kMaxTailSize + 1] =
    VSHUFFLE_BATCH_BY_TAIL(InterleavedBatch<Rounds>::template hash);
template <class Rounds>
constexpr PreparedBatchFn kInterleavedPreparedByTail[kMaxTailSize + 1] =
    VSHUFFLE_BATCH_BY_TAIL(InterleavedBatch<Rounds>::template hash_prepared);
using PrepareFn = void (*)(const PrefixState&, PreparedPrefix&);
template <class Rounds>
constexpr PrepareFn kInterleavedPrepareByTail[kMaxTailSize + 1] =
    VSHUFFLE_BATCH_BY_TAIL(InterleavedBatch<Rounds>::template prepare);

template <class Rounds>
void interleaved_prepare(const PrefixState& prefix, size_t tail_size, PreparedPrefix& prepared) noexcept {
  kInterleavedPrepareByTail<Rounds>[tail_size](prefix, prepared);
}

// One free lane: the rounds interleave messages for throughput, not to hide a lone one's time (on
// Zen 4 three SHA-NI messages take 1.7x as long as one).
template <class Rounds>
constexpr Kernel interleaved_kernel(const char* name, bool (*supported)() noexcept) {
  return {name,
          supported,
          1,
          hash_by_tail<kInterleavedByTail<Rounds>>,
          interleaved_prepare<Rounds>,
          hash_prepared_by_tail<kInterleavedPreparedByTail<Rounds>>};
}

}  // namespace
}  // namespace vshuffle::sha256

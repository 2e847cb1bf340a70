// The swap walk: the inner loop of the whole-list shuffle, which exchanges mirrored pairs of a list
// according to decision bits already gathered from the round's source digests. A scalar walk serves
// every CPU; vector walks (AVX2, AVX-512, NEON) are picked at run time and checked against it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "kernels/registry.h"

namespace vshuffle {

struct SwapWalk {
  const char* name;  // as VALIDATOR_SHUFFLE_WALK and the benchmark name it
  // Whether this CPU can run the walk. Null means always.
  bool (*supported)() noexcept;
  // For k = 0 .. pairs - 1, exchanges list[lo + k] and list[hi - k] when the decision bit of
  // position hi - k is 1. The decision bit of position q is
  //   (bits[(q - bit_base) / 8] >> ((q - bit_base) % 8)) & 1,
  // the layout of consecutive source digests laid end to end, with bit_base a multiple of 8.
  // Requires: pairs == 0, or lo + pairs - 1 < hi - pairs + 1 (the two runs do not overlap) and
  // hi - pairs + 1 >= bit_base; `bits` readable up to 8 bytes past byte (hi - bit_base) / 8.
  void (*walk)(uint32_t* list, size_t lo, size_t hi, size_t pairs, const uint8_t* bits, size_t bit_base) noexcept;
};

// Every walk compiled into this build for this architecture, the scalar one first; built on first
// use, thread-safely, and never changed afterwards.
const KernelRegistry<SwapWalk>& swap_walk_registry() noexcept;
// The walk shuffles run on: the fastest usable one, or the one VALIDATOR_SHUFFLE_WALK names.
inline const SwapWalk& active_walk() noexcept { return swap_walk_registry().active(); }

}  // namespace vshuffle

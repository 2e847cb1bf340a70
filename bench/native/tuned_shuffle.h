#pragma once

#include <cstddef>
#include <cstdint>

namespace bench {

// The whole-list shuffle written for the benchmarks as tightly as the kernels allow, the reference
// the add-on's shuffleList is held against for small lists: the kernel prepared once, every pivot
// in one batch, and each round's source digests in one batch where they fit, on the active SHA-256
// kernel and swap walk. `list` is permuted in place, forwards; n >= 2, rounds <= 255.
void tuned_shuffle_in_place(uint32_t* list, size_t n, const uint8_t seed[32], uint32_t rounds);

}  // namespace bench

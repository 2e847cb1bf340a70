// The swap walks of this build, each checked against a plain reading of the walk's contract on
// cases that cross lane and byte edges.
#include <cstring>
#include <iterator>

#include "kernels/swap_walk/swap_walk_kernels.h"

namespace vshuffle {

namespace {

// Each table is in order of priority: the last walk this CPU can use, and that agrees with the
// plain reading below, is the one shuffles run on. The scalar walk comes first and every CPU runs it.
#if defined(VSHUFFLE_ARCH_X86_64)
constexpr const SwapWalk* kWalks[] = {&kScalarWalk, &kAvx2Walk, &kAvx512Walk};
#elif defined(VSHUFFLE_ARCH_ARM64)
constexpr const SwapWalk* kWalks[] = {&kScalarWalk, &kNeonWalk};
#elif defined(VSHUFFLE_ARCH_WASM_SIMD128)
constexpr const SwapWalk* kWalks[] = {&kScalarWalk, &kSimd128Walk};
#else
constexpr const SwapWalk* kWalks[] = {&kScalarWalk};
#endif
static_assert(std::size(kWalks) <= KernelRegistry<SwapWalk>::kMaxKernels, "a longer table needs a larger registry");

// The walk's contract read one pair at a time.
void plain_walk(uint32_t* list, size_t lo, size_t hi, size_t pairs, const uint8_t* bits) noexcept {
  for (size_t k = 0; k < pairs; ++k) {
    const size_t q = hi - k;
    if ((bits[q / 8] >> (q % 8)) & 1) {
      const uint32_t t = list[lo + k];
      list[lo + k] = list[q];
      list[q] = t;
    }
  }
}

bool agrees_with_reference(const SwapWalk& walk) noexcept {
  constexpr size_t kLength = 700;
  uint8_t bits[kLength / 8 + 16];
  uint32_t state = 0x9e3779b9u;
  for (auto& b : bits) {
    state = state * 1664525u + 1013904223u;
    b = static_cast<uint8_t>(state >> 24);
  }
  // Several (lo, hi, pairs) triples: unaligned starts, runs shorter and longer than any lane count.
  constexpr size_t kCases[][3] = {{0, 699, 350}, {3, 690, 300}, {1, 40, 17}, {10, 300, 5}, {0, 1, 1}, {17, 520, 200}};
  for (const auto& c : kCases) {
    uint32_t expected[kLength], actual[kLength];
    for (size_t i = 0; i < kLength; ++i) expected[i] = actual[i] = static_cast<uint32_t>(i * 2654435761u);
    plain_walk(expected, c[0], c[1], c[2], bits);
    walk.walk(actual, c[0], c[1], c[2], bits, 0);
    if (std::memcmp(expected, actual, sizeof(expected)) != 0) return false;
  }
  return true;
}

}  // namespace

const KernelRegistry<SwapWalk>& swap_walk_registry() noexcept {
  static const KernelRegistry<SwapWalk> registry(
      {"swap walk", "VALIDATOR_SHUFFLE_WALK", kWalks, agrees_with_reference});
  return registry;
}

}  // namespace vshuffle

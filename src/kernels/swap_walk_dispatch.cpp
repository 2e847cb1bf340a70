// Picks the swap walk once, from what the CPU offers, after checking each candidate against the
// scalar walk on a case that crosses its lane and byte edges.
#include <array>
#include <cstring>

#include "kernels/cpu_features.h"
#include "kernels/swap_walk_kernels.h"

namespace vshuffle {

namespace {

#if defined(VSHUFFLE_ARCH_X86_64)
constexpr const SwapWalk* kCompiledWalks[] = {&kScalarWalk, &kAvx2Walk, &kAvx512Walk};
#elif defined(VSHUFFLE_ARCH_ARM64)
constexpr const SwapWalk* kCompiledWalks[] = {&kScalarWalk, &kNeonWalk};
#else
constexpr const SwapWalk* kCompiledWalks[] = {&kScalarWalk};
#endif

bool agrees_with_scalar(const SwapWalk& walk) noexcept {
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
    kScalarWalk.walk(expected, c[0], c[1], c[2], bits, 0);
    walk.walk(actual, c[0], c[1], c[2], bits, 0);
    if (std::memcmp(expected, actual, sizeof(expected)) != 0) return false;
  }
  return true;
}

struct Selection {
  std::array<bool, std::size(kCompiledWalks)> usable{};
  const SwapWalk* best = &kScalarWalk;
};

Selection select_walks() noexcept {
  Selection s;
  for (size_t i = 0; i < std::size(kCompiledWalks); ++i) {
    const SwapWalk& w = *kCompiledWalks[i];
    s.usable[i] = (w.cpu_supports == nullptr || w.cpu_supports()) && agrees_with_scalar(w);
    if (s.usable[i]) s.best = &w;  // ordered narrowest to widest
  }
  return s;
}

const Selection& selection() noexcept {
  static const Selection s = select_walks();
  return s;
}

}  // namespace

std::span<const SwapWalk* const> compiled_walks() noexcept { return kCompiledWalks; }

const SwapWalk& scalar_walk() noexcept { return kScalarWalk; }

bool walk_usable(const SwapWalk& walk) noexcept {
  for (size_t i = 0; i < std::size(kCompiledWalks); ++i)
    if (kCompiledWalks[i] == &walk) return selection().usable[i];
  return false;
}

const SwapWalk& active_walk() noexcept { return *selection().best; }

}  // namespace vshuffle

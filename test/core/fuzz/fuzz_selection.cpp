// The selections against the consensus loop written one draw at a time, every candidate from a fresh
// single-index shuffler and every random value from its own digest: the production loop (batched
// candidates, a whole-list shuffle for long selections, a kept digest) must accept the same
// validators in the same order. Active lists reach past the walk's 32,768-position chunks.
//
// Input: length (3 bytes, little-endian, modulo 40,001) | count (1 byte, modulo 64) | rounds (1 byte,
// modulo 91) | flags (1 byte: bit 0 two bytes per draw, bits 1-2 the balance spread) | seed (32 bytes)
// | balances pattern (rest).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/selection.h"
#include "core/shuffled_index.h"
#include "kernels/sha256/sha256.h"

namespace {

constexpr uint32_t kMaxLength = 40000;
constexpr size_t kHeaderSize = 6 + 32;

std::vector<uint32_t> draw_by_draw(const vshuffle::SelectionArgs& a) {
  std::vector<uint32_t> result;
  const auto n = static_cast<uint32_t>(a.active_indices.size());
  vshuffle::IndexShuffler shuffler(a.seed.data(), n, a.rounds);
  const bool one = a.byte_count == vshuffle::ByteCount::One;
  const int64_t max_random = one ? 255 : 65535;
  const int64_t max_increments = a.max_effective_balance / a.effective_balance_increment;
  for (uint64_t i = 0; result.size() < a.count; ++i) {
    const uint32_t candidate = a.active_indices[shuffler.get(static_cast<uint32_t>(i % n))];
    const uint64_t per_digest = one ? 32 : 16;
    uint8_t input[40];
    std::memcpy(input, a.seed.data(), 32);
    const uint64_t block = i / per_digest;
    for (int b = 0; b < 8; ++b) input[32 + b] = static_cast<uint8_t>(block >> (8 * b));
    uint8_t digest[32];
    vshuffle::sha256::sha256_digest(input, sizeof(input), digest);
    const auto k = static_cast<uint32_t>(i % per_digest);
    const int64_t random_value = one ? digest[k] : digest[2 * k] | (digest[2 * k + 1] << 8);
    if (int64_t{a.effective_balance_increments[candidate]} * max_random >= max_increments * random_value)
      result.push_back(candidate);
  }
  return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kHeaderSize) return 0;
  const uint32_t n = (data[0] | (data[1] << 8) | (uint32_t{data[2]} << 16)) % (kMaxLength + 1);
  const uint32_t count = data[3] % 64;
  const uint32_t rounds = data[4] % 91;
  const auto bytes = (data[5] & 1) != 0 ? vshuffle::ByteCount::Two : vshuffle::ByteCount::One;
  // Higher spreads leave more low balances, so more draws per member and the switch to a whole list.
  const uint32_t spread = (data[5] >> 1) & 3;
  if (n == 0) return 0;
  const std::span<const uint8_t> seed(data + 6, 32);
  const uint8_t* pattern = data + kHeaderSize;
  const size_t pattern_size = size - kHeaderSize;

  std::vector<uint32_t> active(n);
  std::vector<uint16_t> balances(n);
  for (uint32_t i = 0; i < n; ++i) {
    active[i] = (i * 2654435761u) % n;
    const uint8_t p = pattern_size > 0 ? pattern[i % pattern_size] : static_cast<uint8_t>(i);
    balances[i] = static_cast<uint16_t>(2048 >> spread) - static_cast<uint16_t>(p % (2048 >> spread)) + 1;
  }
  const vshuffle::SelectionArgs args{count, seed, active, balances, bytes, 2048'000'000'000, 1'000'000'000, rounds};
  auto selected = vshuffle::compute_weighted_indices(args);
  if (!selected.ok()) __builtin_trap();
  const std::vector<uint32_t> expected = draw_by_draw(args);
  if (!(selected.value() == expected)) {
    std::fprintf(stderr, "selection of %u from %u in %u rounds differs from the draw-by-draw loop\n", count, n, rounds);
    __builtin_trap();
  }
  return 0;
}

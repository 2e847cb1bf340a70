// The single-index shuffler against the whole-list shuffle: shuffling the identity list forwards
// puts m at position get(m), for every m. Lists reach past the walk's 32,768-position chunks, a
// small cache budget makes the shuffler start its caches again empty in the middle of the queries,
// and each usable SHA-256 kernel takes its turn, since the queries before the source cache starts
// hash as many rounds ahead at once as the kernel has lanes for.
//
// Input: length (3 bytes, little-endian, modulo 70,001) | rounds (1 byte) | flags (1 byte: bit 0 a
// small cache, the rest the kernel) | seed (32 bytes, zero-filled when short) | query order salt
// (rest).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <numeric>
#include <vector>

#include "../test_buffers.h"
#include "core/shuffle_list.h"
#include "core/shuffled_index.h"

namespace {

constexpr uint32_t kMaxLength = 70000;
constexpr size_t kHeaderSize = 5 + 32;

[[noreturn]] void diverged(uint32_t n, uint32_t rounds, uint32_t m, uint32_t expected, uint32_t got) {
  std::fprintf(stderr, "get(%u) of %u in %u rounds: whole list says %u, single index %u\n", m, n, rounds, expected,
               got);
  __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5) return 0;
  const uint32_t n = (data[0] | (data[1] << 8) | (uint32_t{data[2]} << 16)) % (kMaxLength + 1);
  const uint32_t rounds = data[3] % 91;
  const bool small_cache = (data[4] & 1) != 0;
  uint8_t seed[32] = {};
  std::memcpy(seed, data + 5, std::min<size_t>(32, size - 5));
  if (n == 0) return 0;

  std::vector<uint32_t> identity(n);
  std::iota(identity.begin(), identity.end(), 0u);
  auto whole = vshuffle::inner_shuffle_list(owned(identity), std::span<const uint8_t>(seed, 32),
                                            static_cast<int32_t>(rounds), true);
  if (!whole.ok()) __builtin_trap();
  std::vector<uint32_t> position_of(n);
  for (uint32_t p = 0; p < n; ++p) position_of[whole.value()[p]] = p;

  std::vector<const vshuffle::sha256::Kernel*> kernels;
  for (const vshuffle::sha256::Kernel* k : vshuffle::sha256::kernel_registry().compiled())
    if (vshuffle::sha256::kernel_registry().usable(*k)) kernels.push_back(k);
  const vshuffle::sha256::Kernel& kernel = *kernels[(data[4] >> 1) % kernels.size()];
  vshuffle::IndexShuffler shuffler(seed, n, rounds, kernel,
                                   small_cache ? size_t{4} << 10 : vshuffle::IndexShuffler::kDefaultCacheBytes);
  // Queries in an order the input decides, each index at most a few times, so one input stays fast.
  uint64_t salt = 0x9e3779b97f4a7c15ull;
  for (size_t i = kHeaderSize; i < size; ++i) salt = (salt ^ data[i]) * 0x100000001b3ull;
  const uint32_t queries = std::min<uint32_t>(n, 4096);
  for (uint32_t q = 0; q < queries; ++q) {
    const auto m = static_cast<uint32_t>((salt + uint64_t{q} * 0x9e3779b1u) % n);
    const uint32_t got = shuffler.get(m);
    if (got != position_of[m]) diverged(n, rounds, m, position_of[m], got);
  }
  return 0;
}

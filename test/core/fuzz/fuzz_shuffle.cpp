// Differential fuzzing: every usable pair of SHA-256 kernel and swap walk must shuffle exactly as the
// portable pair does, a shuffle shared with helper threads exactly as one on a single thread, and
// every usable kernel must hash as the portable one does. Any divergence traps, so libFuzzer keeps
// the input.
//
// Input: length (2 bytes, little-endian, modulo 5001) | rounds (1 byte) | flags (1 byte: bit 0
// forwards, bits 1-3 the tail size less one, bits 4-6 the threads of a shared shuffle less one,
// bit 7 unused) | seed (32 bytes, zero-filled when short) | tails to hash
// under that seed as prefix.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <numeric>
#include <span>
#include <vector>

#include "../test_buffers.h"
#include "core/shuffle_list.h"
#include "kernels/backend.h"
#include "kernels/sha256/sha256.h"
#include "kernels/swap_walk/swap_walk.h"

namespace {

using vshuffle::Backend;
namespace sha256 = vshuffle::sha256;

constexpr size_t kMaxLength = 5000;
constexpr size_t kHeaderSize = 4 + 32;
constexpr size_t kMaxTails = 64;

[[noreturn]] void rejected(const char* name) {
  std::fprintf(stderr, "%s runs on this CPU but fails its own check at selection\n", name);
  __builtin_trap();
}

// A kernel or walk that this CPU runs but whose check at selection failed would otherwise just drop
// out of the comparison.
std::vector<Backend> usable_backends() {
  std::vector<Backend> backends;
  for (const sha256::Kernel* sha : sha256::kernel_registry().compiled()) {
    const bool runs = sha->supported == nullptr || sha->supported();
    if (!runs) continue;
    if (!sha256::kernel_registry().usable(*sha)) rejected(sha->name);
    for (const vshuffle::SwapWalk* walk : vshuffle::swap_walk_registry().compiled()) {
      if (walk->supported != nullptr && !walk->supported()) continue;
      if (!vshuffle::swap_walk_registry().usable(*walk)) rejected(walk->name);
      backends.push_back(Backend{sha, walk});
    }
  }
  return backends;
}

const std::vector<Backend>& backends() {
  static const std::vector<Backend> all = usable_backends();
  return all;
}

[[noreturn]] void diverged(const char* what, const char* sha, const char* walk) {
  std::fprintf(stderr, "divergence in %s: %s%s%s against the portable one\n", what, sha, walk ? " + " : "",
               walk ? walk : "");
  __builtin_trap();
}

std::vector<uint32_t> shuffled(const std::vector<uint32_t>& input, const uint8_t* seed, int32_t rounds, bool forwards,
                               const Backend& backend) {
  auto result =
      vshuffle::inner_shuffle_list(owned(input), std::span<const uint8_t>(seed, 32), rounds, forwards, backend);
  if (!result.ok()) diverged("the shuffle's validation", backend.sha->name, backend.walk->name);
  return to_vector(result.value());
}

void check_shuffle(size_t length, const uint8_t* seed, int32_t rounds, bool forwards) {
  std::vector<uint32_t> input(length);
  std::iota(input.begin(), input.end(), 0u);
  const Backend portable = vshuffle::portable_backend();
  const std::vector<uint32_t> expected = shuffled(input, seed, rounds, forwards, portable);
  for (const Backend& backend : backends()) {
    if (backend.sha == portable.sha && backend.walk == portable.walk) continue;
    if (shuffled(input, seed, rounds, forwards, backend) != expected)
      diverged("the shuffle", backend.sha->name, backend.walk->name);
  }
}

// The default pair shared among `threads` threads, in place for even round counts and as a copy for
// odd ones, against the portable pair on one thread.
void check_shared(size_t length, const uint8_t* seed, int32_t rounds, bool forwards, size_t threads) {
  std::vector<uint32_t> input(length);
  std::iota(input.begin(), input.end(), 0u);
  const std::vector<uint32_t> expected = shuffled(input, seed, rounds, forwards, vshuffle::portable_backend());
  vshuffle::Sharing sharing;
  sharing.threads = threads;
  sharing.ignore_threshold = true;
  const Backend backend = vshuffle::default_backend();
  if (rounds % 2 == 0) {
    auto in_place = vshuffle::inner_shuffle_list(owned(input), std::span<const uint8_t>(seed, 32), rounds, forwards,
                                                 backend, sharing);
    if (!in_place.ok() || to_vector(in_place.value()) != expected)
      diverged("the shared shuffle in place", backend.sha->name, backend.walk->name);
    return;
  }
  std::vector<uint32_t> copy(length);
  vshuffle::shuffle_into(input, copy, seed, static_cast<uint32_t>(rounds), forwards, backend, sharing);
  if (copy != expected) diverged("the shared shuffle of a copy", backend.sha->name, backend.walk->name);
}

void check_hashes(const uint8_t* seed, const uint8_t* tails, size_t tail_size, size_t count) {
  sha256::PrefixState prefix;
  sha256::prepare_prefix(prefix, seed);
  std::vector<uint8_t> expected(count * sha256::kDigestSize), actual(count * sha256::kDigestSize);
  sha256::kernel_registry().portable().hash_prefixed(prefix, tails, tail_size, count, expected.data());
  for (const sha256::Kernel* kernel : sha256::kernel_registry().compiled()) {
    if (!sha256::kernel_registry().usable(*kernel)) continue;
    kernel->hash_prefixed(prefix, tails, tail_size, count, actual.data());
    if (actual != expected) diverged("hash_prefixed", kernel->name, nullptr);
    const sha256::PrefixHasher prepared(*kernel, prefix, tail_size);
    prepared(tails, count, actual.data());
    if (actual != expected) diverged("hash_prepared", kernel->name, nullptr);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint8_t header[kHeaderSize] = {};
  std::memcpy(header, data, size < kHeaderSize ? size : kHeaderSize);
  const size_t length = (header[0] | size_t{header[1]} << 8) % (kMaxLength + 1);
  const int32_t rounds = header[2];
  const bool forwards = (header[3] & 1) != 0;
  const size_t tail_size = 1 + ((header[3] >> 1) & 7);
  const uint8_t* seed = header + 4;

  check_shuffle(length, seed, rounds, forwards);
  check_shared(length, seed, rounds, forwards, 1 + ((header[3] >> 4) & 7));
  if (size > kHeaderSize) {
    size_t count = (size - kHeaderSize) / tail_size;
    if (count > kMaxTails) count = kMaxTails;
    // An exact-size copy, so that a kernel reading past its last tail is caught by the sanitizer.
    std::vector<uint8_t> tails(data + kHeaderSize, data + kHeaderSize + count * tail_size);
    if (count > 0) check_hashes(seed, tails.data(), tail_size, count);
  }
  return 0;
}

// SHA-256 as the shuffle needs it. Every message the system hashes is a 32-byte seed followed by a
// short tail (1, 5 or 8 bytes: 33, 37 or 40 bytes in all), so every digest is a single compression
// with fixed padding, and the first eight rounds, which read only the seed, are the same for every
// message of one seed. Kernels hash batches of such messages; which kernel runs is chosen once at
// load from what the CPU offers, and each kernel is checked against known answers before it is used.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "kernels/registry.h"

namespace vshuffle::sha256 {

inline constexpr size_t kDigestSize = 32;
inline constexpr size_t kPrefixSize = 32;
inline constexpr size_t kMaxTailSize = 8;

// What all messages that start with one 32-byte prefix share.
struct PrefixState {
  uint32_t words[8];   // message words 0-7: the prefix read as big-endian words
  uint32_t state8[8];  // working variables a..h after rounds 0-7, which read only words 0-7
};

void prepare_prefix(PrefixState& prefix, const uint8_t bytes[kPrefixSize]) noexcept;

// What a kernel works out once from a prefix and a tail size before it hashes. A lone digest is
// bound by its latency, and redoing this per call costs a good part of it, so callers that hash
// one message at a time keep it (see SingleHasher).
struct PreparedPrefix {
  alignas(64) uint8_t bytes[512];
  size_t tail_size;
};

struct Kernel {
  const char* name;  // as VALIDATOR_SHUFFLE_SHA256 and the benchmark name it
  // Whether this CPU can run the kernel. Null means always.
  bool (*supported)() noexcept;
  // Hashes `count` messages prefix || tail_k, where tail_k is the `tail_size` bytes at
  // tails + k * tail_size and 1 <= tail_size <= kMaxTailSize. Writes count * 32 bytes to `out`.
  // Neither input nor output needs any alignment.
  void (*hash_prefixed)(const PrefixState& prefix, const uint8_t* tails, size_t tail_size, size_t count,
                        uint8_t* out) noexcept;
  // Optional, both or neither: fills `prepared` for messages prefix || tail of `tail_size` bytes, and
  // hashes one such message with it.
  void (*prepare)(const PrefixState& prefix, size_t tail_size, PreparedPrefix& prepared) noexcept = nullptr;
  void (*hash_one_prepared)(const PreparedPrefix& prepared, const uint8_t* tail, uint8_t* out) noexcept = nullptr;
};

// Hashes prefix || tail one message at a time, for one prefix and tail size, through the kernel's
// prepared form where it has one.
class SingleHasher {
 public:
  SingleHasher(const Kernel& kernel, const PrefixState& prefix, size_t tail_size) noexcept
      : kernel_(&kernel), prefix_(&prefix), tail_size_(tail_size) {
    if (kernel.prepare != nullptr) kernel.prepare(prefix, tail_size, prepared_);
  }
  void operator()(const uint8_t* tail, uint8_t* out) const noexcept {
    if (kernel_->prepare != nullptr)
      kernel_->hash_one_prepared(prepared_, tail, out);
    else
      kernel_->hash_prefixed(*prefix_, tail, tail_size_, 1, out);
  }

 private:
  const Kernel* kernel_;
  const PrefixState* prefix_;
  size_t tail_size_;
  PreparedPrefix prepared_;
};

// Every kernel compiled into this build for this architecture, the portable one first; built on
// first use, thread-safely, and never changed afterwards.
const KernelRegistry<Kernel>& kernel_registry() noexcept;
// The kernel hashing runs on: the fastest usable one, or the one VALIDATOR_SHUFFLE_SHA256 names.
inline const Kernel& active_kernel() noexcept { return kernel_registry().active(); }

// The SHA-256 digest (FIPS 180-4) of `length` bytes, any length. Portable and unhurried: the hot
// paths go through a kernel's hash_prefixed instead.
void sha256_digest(const uint8_t* data, size_t length, uint8_t out[kDigestSize]) noexcept;

}  // namespace vshuffle::sha256

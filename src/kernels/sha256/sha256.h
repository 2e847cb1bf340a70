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

// What a kernel works out once from a prefix and a tail size before it hashes. Redoing it per call
// costs a lone digest a good part of its latency, and a short batch much of its time, so callers
// that hash the same kind of message again and again keep it (see PrefixHasher).
struct PreparedPrefix {
  alignas(64) uint8_t bytes[640];
  size_t tail_size;
};

struct Kernel {
  const char* name;  // as VALIDATOR_SHUFFLE_SHA256 and the benchmark name it
  // Whether this CPU can run the kernel. Null means always.
  bool (*supported)() noexcept;
  // How many messages one call hashes in about the time of a lone one: the lanes of a vector kernel,
  // 1 where more messages take longer (the SHA-NI rounds interleave four for throughput, but on Zen 4
  // three take 1.7x as long as one). A chain of dependent digests hashes ahead into free lanes.
  size_t free_lanes;
  // Hashes `count` messages prefix || tail_k, where tail_k is the `tail_size` bytes at
  // tails + k * tail_size and 1 <= tail_size <= kMaxTailSize. Writes count * 32 bytes to `out`.
  // Neither input nor output needs any alignment.
  void (*hash_prefixed)(const PrefixState& prefix, const uint8_t* tails, size_t tail_size, size_t count,
                        uint8_t* out) noexcept;
  // Fills `prepared` for messages prefix || tail of `tail_size` bytes; the prefix state is copied in.
  void (*prepare)(const PrefixState& prefix, size_t tail_size, PreparedPrefix& prepared) noexcept;
  // The same digests as hash_prefixed, for the prefix and tail size `prepared` was filled for.
  void (*hash_prepared)(const PreparedPrefix& prepared, const uint8_t* tails, size_t count, uint8_t* out) noexcept;
};

// Hashes messages prefix || tail for one prefix and tail size, prepared once.
class PrefixHasher {
 public:
  PrefixHasher(const Kernel& kernel, const PrefixState& prefix, size_t tail_size) noexcept : kernel_(&kernel) {
    kernel.prepare(prefix, tail_size, prepared_);
  }
  void operator()(const uint8_t* tails, size_t count, uint8_t* out) const noexcept {
    kernel_->hash_prepared(prepared_, tails, count, out);
  }
  void one(const uint8_t* tail, uint8_t* out) const noexcept { kernel_->hash_prepared(prepared_, tail, 1, out); }

 private:
  const Kernel* kernel_;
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

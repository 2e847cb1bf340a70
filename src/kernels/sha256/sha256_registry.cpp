// The SHA-256 kernels of this build and their known answers.
#include <cstring>
#include <iterator>

#include "kernels/arch.h"
#include "kernels/sha256/sha256.h"

namespace vshuffle::sha256 {

// Each kernel's object, defined in its own file; only the files for the architecture being built
// define theirs, and the tables below list exactly those.
extern const Kernel kPortableKernel;  // sha256_portable.cpp
#if defined(VSHUFFLE_ARCH_X86_64)
extern const Kernel kShaNiKernel;          // x86/sha256_shani.cpp
extern const Kernel kShaNiAvx512VlKernel;  // x86/sha256_shani_avx512vl.cpp: the same, with 32 registers
extern const Kernel kAvx2Kernel;           // x86/sha256_avx2.cpp: eight messages side by side
extern const Kernel kAvx512Kernel;         // x86/sha256_avx512.cpp: sixteen messages side by side
#endif
#if defined(VSHUFFLE_ARCH_WASM_SIMD128)
extern const Kernel kSimd128Kernel;  // wasm/sha256_simd128.cpp: four messages side by side
#endif
#if defined(VSHUFFLE_ARCH_ARM64)
extern const Kernel kArmSha2Kernel;  // arm64/sha256_sha2.cpp
#endif

namespace {

// Each table is in order of priority: the last kernel this CPU can use, and that gives the known
// answers, is the one hashing runs on. The portable kernel comes first and every CPU runs it.
#if defined(VSHUFFLE_ARCH_X86_64)
constexpr const Kernel* kKernels[] = {&kPortableKernel, &kAvx2Kernel, &kAvx512Kernel, &kShaNiKernel,
                                      &kShaNiAvx512VlKernel};
#elif defined(VSHUFFLE_ARCH_ARM64)
constexpr const Kernel* kKernels[] = {&kPortableKernel, &kArmSha2Kernel};
#elif defined(VSHUFFLE_ARCH_WASM_SIMD128)
constexpr const Kernel* kKernels[] = {&kPortableKernel, &kSimd128Kernel};
#else
constexpr const Kernel* kKernels[] = {&kPortableKernel};
#endif
static_assert(std::size(kKernels) <= KernelRegistry<Kernel>::kMaxKernels, "a longer table needs a larger registry");

// Covers a full sixteen-, eight- and four-lane batch and a ragged rest; the prepared form hashes
// them as 11 and then 8, a rest of more than eight and a full eight.
constexpr size_t kSelfTestMessages = 19;
constexpr size_t kSelfTestFirstPart = 11;

// SHA-256 of the 19 concatenated digests of seed || tail_k, for the seed and tails made below.
constexpr uint8_t kBatchAnswers[3][kDigestSize] = {
    {0xe3, 0xba, 0xe4, 0xe7, 0x95, 0x2e, 0xd0, 0xa2, 0x41, 0x69, 0x19, 0xbe, 0x36, 0xeb, 0xe5, 0x69,
     0x0b, 0xcd, 0x05, 0x63, 0x03, 0x2f, 0xab, 0x38, 0xf9, 0x9d, 0x2b, 0x01, 0xc9, 0x7d, 0x0e, 0xda},
    {0x2c, 0x76, 0x6e, 0xd4, 0xfc, 0x52, 0x93, 0x24, 0x35, 0xa0, 0xb2, 0xeb, 0xad, 0x95, 0xf4, 0x35,
     0xba, 0x08, 0x1a, 0x3f, 0xa0, 0x19, 0x40, 0x51, 0x86, 0x5b, 0xe2, 0xcc, 0x23, 0xa4, 0x85, 0x9b},
    {0xfb, 0x20, 0xe0, 0x52, 0xf5, 0xa6, 0xf0, 0x69, 0x81, 0x04, 0x4c, 0x67, 0xa1, 0xa9, 0x05, 0x40,
     0xee, 0xf9, 0xa1, 0x9b, 0x02, 0x98, 0x9f, 0x85, 0x0f, 0x48, 0x0d, 0x1b, 0xbb, 0x21, 0x3b, 0x17},
};
constexpr size_t kSelfTestTailSizes[3] = {1, 5, 8};

constexpr uint8_t kAbcAnswer[kDigestSize] = {0xba, 0x78, 0x16, 0xbf, 0x8f, 0x01, 0xcf, 0xea, 0x41, 0x41, 0x40,
                                             0xde, 0x5d, 0xae, 0x22, 0x23, 0xb0, 0x03, 0x61, 0xa3, 0x96, 0x17,
                                             0x7a, 0x9c, 0xb4, 0x10, 0xff, 0x61, 0xf2, 0x00, 0x15, 0xad};

bool general_digest_correct() noexcept {
  const uint8_t abc[3] = {'a', 'b', 'c'};
  uint8_t digest[kDigestSize];
  sha256_digest(abc, sizeof(abc), digest);
  return std::memcmp(digest, kAbcAnswer, kDigestSize) == 0;
}

bool passes_known_answers(const Kernel& kernel) noexcept {
  // The batch answers are summarised with the general digest, so it is checked first.
  if (!general_digest_correct()) return false;
  uint8_t seed[kPrefixSize];
  for (size_t i = 0; i < kPrefixSize; ++i) seed[i] = static_cast<uint8_t>(7 * i + 3);
  PrefixState prefix;
  prepare_prefix(prefix, seed);
  for (size_t t = 0; t < 3; ++t) {
    const size_t tail_size = kSelfTestTailSizes[t];
    // One spare byte in front so that neither buffer is aligned the way a kernel might hope.
    uint8_t tails[1 + kSelfTestMessages * kMaxTailSize];
    uint8_t digests[1 + kSelfTestMessages * kDigestSize];
    for (size_t k = 0; k < kSelfTestMessages; ++k)
      for (size_t j = 0; j < tail_size; ++j)
        tails[1 + k * tail_size + j] = static_cast<uint8_t>(k * 31 + 5 * j + tail_size);
    uint8_t summary[kDigestSize];
    kernel.hash_prefixed(prefix, tails + 1, tail_size, kSelfTestMessages, digests + 1);
    sha256_digest(digests + 1, kSelfTestMessages * kDigestSize, summary);
    if (std::memcmp(summary, kBatchAnswers[t], kDigestSize) != 0) return false;
    std::memset(digests, 0, sizeof(digests));
    PreparedPrefix prepared;
    kernel.prepare(prefix, tail_size, prepared);
    kernel.hash_prepared(prepared, tails + 1, kSelfTestFirstPart, digests + 1);
    kernel.hash_prepared(prepared, tails + 1 + kSelfTestFirstPart * tail_size, kSelfTestMessages - kSelfTestFirstPart,
                         digests + 1 + kSelfTestFirstPart * kDigestSize);
    sha256_digest(digests + 1, kSelfTestMessages * kDigestSize, summary);
    if (std::memcmp(summary, kBatchAnswers[t], kDigestSize) != 0) return false;
  }
  return true;
}

}  // namespace

const KernelRegistry<Kernel>& kernel_registry() noexcept {
  static const KernelRegistry<Kernel> registry(
      {"SHA-256 kernel", "VALIDATOR_SHUFFLE_SHA256", kKernels, passes_known_answers});
  return registry;
}

}  // namespace vshuffle::sha256

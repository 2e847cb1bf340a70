/*
 * Fills one CpuFeatures record for the process. The architecture macros pick one of three detect()
 * bodies: CPUID and XGETBV on x86-64, a question to the operating system about SHA-2 on arm64, and
 * all flags false elsewhere. cpu_features() runs the chosen body on its first call and returns a
 * reference to the same constant record from then on.
 */
#include "kernels/cpu_features.h"

#if defined(__x86_64__) || defined(_M_X64)
#define VSHUFFLE_X86_64 1
#if defined(_MSC_VER)
#include <immintrin.h>
#include <intrin.h>
#else
#include <cpuid.h>
#endif
#elif defined(__aarch64__) || defined(_M_ARM64)
#define VSHUFFLE_ARM64 1
#if defined(__linux__) || defined(__ANDROID__)
#include <sys/auxv.h>
#elif defined(__APPLE__)
#include <sys/sysctl.h>
#elif defined(_WIN32)
#include <windows.h>
#endif
#endif

#include <cstdint>

namespace vshuffle {

namespace {

#if defined(VSHUFFLE_X86_64)

struct CpuidRegs {
  uint32_t eax, ebx, ecx, edx;
};

CpuidRegs cpuid(uint32_t leaf, uint32_t subleaf) {
  CpuidRegs r{};
#if defined(_MSC_VER)
  int regs[4];
  __cpuidex(regs, static_cast<int>(leaf), static_cast<int>(subleaf));
  r = {static_cast<uint32_t>(regs[0]), static_cast<uint32_t>(regs[1]), static_cast<uint32_t>(regs[2]),
       static_cast<uint32_t>(regs[3])};
#else
  __cpuid_count(leaf, subleaf, r.eax, r.ebx, r.ecx, r.edx);
#endif
  return r;
}

uint64_t xgetbv0() {
#if defined(_MSC_VER)
  return _xgetbv(0);
#else
  uint32_t lo, hi;
  __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
  return (static_cast<uint64_t>(hi) << 32) | lo;
#endif
}

CpuFeatures detect() {
  CpuFeatures f;
  const uint32_t max_leaf = cpuid(0, 0).eax;
  if (max_leaf < 1) return f;
  const CpuidRegs l1 = cpuid(1, 0);
  f.ssse3 = (l1.ecx >> 9) & 1;
  f.sse41 = (l1.ecx >> 19) & 1;
  const bool osxsave = (l1.ecx >> 27) & 1;
  const bool avx = (l1.ecx >> 28) & 1;
  uint64_t xcr0 = 0;
  // XGETBV faults unless the OS has enabled XSAVE, which the osxsave bit reports. Without it xcr0
  // stays 0, both masks below fail, and AVX2 and AVX-512 stay off.
  if (osxsave) xcr0 = xgetbv0();
  // 0x6 covers the XMM and YMM state; 0xE6 adds the opmask and ZMM state. An xcr0 of 0x7 passes
  // the first test and fails the second.
  const bool ymm_saved = (xcr0 & 0x6) == 0x6;
  const bool zmm_saved = (xcr0 & 0xE6) == 0xE6;
  // A CPU asked for a leaf above its maximum may answer with another leaf's data, so these flags
  // then stay false.
  if (max_leaf >= 7) {
    const CpuidRegs l7 = cpuid(7, 0);
    f.avx2 = avx && ymm_saved && ((l7.ebx >> 5) & 1);
    const bool avx512f = (l7.ebx >> 16) & 1;
    const bool avx512bw = (l7.ebx >> 30) & 1;
    const bool avx512vl = (l7.ebx >> 31) & 1;
    f.avx512 = f.avx2 && zmm_saved && avx512f && avx512bw && avx512vl;
    // The SHA instructions work on XMM registers, so this flag does not depend on xcr0.
    f.sha_ni = f.ssse3 && f.sse41 && ((l7.ebx >> 29) & 1);
  }
  return f;
}

#elif defined(VSHUFFLE_ARM64)

CpuFeatures detect() {
  CpuFeatures f;
  f.neon = true;  // Advanced SIMD is part of every AArch64 profile that runs Node
#if defined(__linux__) || defined(__ANDROID__)
  constexpr unsigned long kHwcapSha2 = 1ul << 6;
  f.arm_sha2 = (getauxval(AT_HWCAP) & kHwcapSha2) != 0;
#elif defined(__APPLE__)
  int value = 0;
  size_t size = sizeof(value);
  if (sysctlbyname("hw.optional.arm.FEAT_SHA256", &value, &size, nullptr, 0) == 0)
    f.arm_sha2 = value != 0;
  else
    f.arm_sha2 = true;  // every Apple arm64 CPU has the SHA-2 instructions
#elif defined(_WIN32)
  f.arm_sha2 = IsProcessorFeaturePresent(PF_ARM_V8_CRYPTO_INSTRUCTIONS_AVAILABLE) != 0;
#endif
  return f;
}

#else

CpuFeatures detect() { return CpuFeatures{}; }

#endif

}  // namespace

const CpuFeatures& cpu_features() noexcept {
  // A function-local static is initialised exactly once, thread-safely.
  static const CpuFeatures features = detect();
  return features;
}

}  // namespace vshuffle

// What the CPU we run on can do, read once from CPUID/XGETBV (x86-64) or the operating system's
// hardware-capability query (arm64). Kernels are picked from this at run time; nothing is compiled
// for a wider instruction set than the baseline outside the kernel files themselves.
#pragma once

namespace vshuffle {

struct CpuFeatures {
  // x86-64
  bool ssse3 = false;
  bool sse41 = false;
  bool avx2 = false;    // includes the OS saving the YMM state
  bool avx512 = false;  // AVX-512 F, BW and VL, with the OS saving the ZMM and opmask state
  bool sha_ni = false;  // the SHA extensions (sha256rnds2, sha256msg1/2)
  // arm64
  bool neon = false;
  bool arm_sha2 = false;
};

// Detected on first use; the result never changes afterwards and is safe to read from any thread.
const CpuFeatures& cpu_features() noexcept;

}  // namespace vshuffle

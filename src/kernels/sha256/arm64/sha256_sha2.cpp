// SHA-256 with the ARMv8 SHA2 instructions: sha256h/sha256h2 do four rounds, sha256su0/su1 four
// schedule words. Several independent messages go through the rounds side by side so that one's
// rounds run while another's wait for their inputs. Rounds 0-7 are the prefix state's; what depends
// only on the prefix and the tail size is worked out once per call, or once for good in the
// prepared form; the batch around the rounds is sha256_interleaved_kernel.h's.
#include "kernels/arch.h"

#if defined(VSHUFFLE_ARCH_ARM64)

#include <arm_neon.h>

#include <bit>
#include <utility>

#include "kernels/cpu_features.h"
#include "kernels/sha256/sha256_interleaved_kernel.h"

namespace vshuffle::sha256 {

namespace {

static_assert(std::endian::native == std::endian::little);

struct Sha2Shared {
  uint32x4_t abcd, efgh;  // state after round 7
  uint32x4_t m1;          // words 4-7
  uint32x4_t m2_fixed;    // words 10-11 (words 8-9 come from each tail)
  uint32x4_t m3;          // words 12-15
  uint32x4_t kw2_fixed;   // K8..K11 + words 8-11 without the tail's part
  uint32x4_t kw3;         // K12..K15 + words 12-15
  uint32x4_t m4_part;     // sha256su0(words 0-3, words 4-7)
  uint32x4_t k[16];       // K in groups of four
  uint32x4_t iv_abcd, iv_efgh;
};

void shared_for(const PrefixState& prefix, size_t tail_size, Sha2Shared& c) {
  uint32_t w[16];
  detail::shared_words(prefix, tail_size, w);
  for (int j = 0; j < 16; ++j) c.k[j] = vld1q_u32(detail::kRoundConstants + 4 * j);
  c.abcd = vld1q_u32(prefix.state8);
  c.efgh = vld1q_u32(prefix.state8 + 4);
  c.m1 = vld1q_u32(w + 4);
  c.m2_fixed = vld1q_u32(w + 8);
  c.m3 = vld1q_u32(w + 12);
  c.kw2_fixed = vaddq_u32(c.m2_fixed, c.k[2]);
  c.kw3 = vaddq_u32(c.m3, c.k[3]);
  c.m4_part = vsha256su0q_u32(vld1q_u32(w), c.m1);
  c.iv_abcd = vld1q_u32(detail::kInitialState);
  c.iv_efgh = vld1q_u32(detail::kInitialState + 4);
}

VSHUFFLE_SHA_INLINE void rounds4(uint32x4_t& abcd, uint32x4_t& efgh, uint32x4_t wk) {
  const uint32x4_t abcd_before = abcd;
  abcd = vsha256hq_u32(abcd, efgh, wk);
  efgh = vsha256h2q_u32(efgh, abcd_before, wk);
}

// Words 4j..4j+3 from the four groups before them, kept in m[j % 4].
template <int j>
VSHUFFLE_SHA_INLINE void schedule(uint32x4_t (&m)[4]) {
  m[j % 4] = vsha256su1q_u32(vsha256su0q_u32(m[j % 4], m[(j + 1) % 4]), m[(j + 2) % 4], m[(j + 3) % 4]);
}

template <size_t N, int j>
VSHUFFLE_SHA_INLINE void group(const Sha2Shared& c, uint32x4_t (&abcd)[N], uint32x4_t (&efgh)[N],
                               uint32x4_t (&m)[N][4]) {
  for (size_t n = 0; n < N; ++n) schedule<j>(m[n]);
  for (size_t n = 0; n < N; ++n) rounds4(abcd[n], efgh[n], vaddq_u32(m[n][j % 4], c.k[j]));
}

template <size_t N, int... J>
VSHUFFLE_SHA_INLINE void groups(const Sha2Shared& c, uint32x4_t (&abcd)[N], uint32x4_t (&efgh)[N],
                                uint32x4_t (&m)[N][4], std::integer_sequence<int, J...>) {
  (group<N, J + 5>(c, abcd, efgh, m), ...);
}

struct Sha2Rounds {
  using Shared = Sha2Shared;
  template <size_t kTail>
  static VSHUFFLE_SHA_INLINE void prepare(const PrefixState& prefix, Shared& c) {
    shared_for(prefix, kTail, c);
  }
  template <size_t N>
  static void hash(const Shared& c, const uint64_t (&bits)[N], uint8_t* out);
};

template <size_t N>
void Sha2Rounds::hash(const Shared& c, const uint64_t (&bits)[N], uint8_t* out) {
  uint32x4_t tail_words[N], abcd[N], efgh[N], m[N][4];
  for (size_t n = 0; n < N; ++n) {
    // Words 8 and 9 in lanes 0 and 1, zero above.
    const uint64x2_t wide = vcombine_u64(vcreate_u64(bits[n]), vcreate_u64(0));
    tail_words[n] = vreinterpretq_u32_u8(vrev32q_u8(vreinterpretq_u8_u64(wide)));
    abcd[n] = c.abcd;
    efgh[n] = c.efgh;
    m[n][1] = c.m1;
    m[n][2] = vaddq_u32(tail_words[n], c.m2_fixed);
    m[n][3] = c.m3;
  }
  for (size_t n = 0; n < N; ++n) rounds4(abcd[n], efgh[n], vaddq_u32(tail_words[n], c.kw2_fixed));
  for (size_t n = 0; n < N; ++n) rounds4(abcd[n], efgh[n], c.kw3);
  for (size_t n = 0; n < N; ++n) m[n][0] = vsha256su1q_u32(c.m4_part, m[n][2], c.m3);
  for (size_t n = 0; n < N; ++n) rounds4(abcd[n], efgh[n], vaddq_u32(m[n][0], c.k[4]));
  groups<N>(c, abcd, efgh, m, std::make_integer_sequence<int, 11>{});
  for (size_t n = 0; n < N; ++n) {
    vst1q_u8(out + 32 * n, vrev32q_u8(vreinterpretq_u8_u32(vaddq_u32(abcd[n], c.iv_abcd))));
    vst1q_u8(out + 32 * n + 16, vrev32q_u8(vreinterpretq_u8_u32(vaddq_u32(efgh[n], c.iv_efgh))));
  }
}

bool supported() noexcept { return cpu_features().arm_sha2; }

}  // namespace

// One free lane, as with SHA-NI: whether a second message is nearly free here is unmeasured (qemu only).
extern const Kernel kArmSha2Kernel = interleaved_kernel<Sha2Rounds>("armv8-sha2", supported);

}  // namespace vshuffle::sha256

#endif  // VSHUFFLE_ARCH_ARM64

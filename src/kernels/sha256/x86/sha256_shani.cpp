// SHA-256 with the x86 SHA extensions. sha256rnds2 does two rounds but takes several cycles before
// its result can feed the next, so four independent messages go through the rounds side by side.
// Rounds 0-7 are the prefix state's; what depends only on the prefix and the tail size (words 10-15,
// their round constants, the first schedule step's shared part) is worked out once per call.
#include "kernels/sha256/sha256_kernels.h"

#if defined(VSHUFFLE_ARCH_X86_64)

#include <immintrin.h>

#include <bit>
#include <cstring>
#include <utility>

#include "kernels/cpu_features.h"
#include "kernels/sha256/sha256_batch.h"
#include "kernels/sha256/sha256_common.h"

namespace vshuffle::sha256 {

namespace {

static_assert(std::endian::native == std::endian::little);

struct Shared {
  __m128i abef, cdgh;  // state after round 7 in the order sha256rnds2 wants
  __m128i m1;          // words 4-7
  __m128i m2_fixed;    // words 10-11 (words 8-9 come from each tail)
  __m128i m3;          // words 12-15
  __m128i kw2_fixed;   // K8..K11 + words 8-11 without the tail's part
  __m128i kw3;         // K12..K15 + words 12-15
  __m128i m4_part;     // words 16-19 before sha256msg2, less word 9's term
  __m128i k[16];       // K in groups of four
  __m128i iv_abef, iv_cdgh;
};

__m128i words4(const uint32_t* w) {
  return _mm_set_epi32(static_cast<int>(w[3]), static_cast<int>(w[2]), static_cast<int>(w[1]), static_cast<int>(w[0]));
}
__m128i abef_of(const uint32_t* s) {
  return _mm_set_epi32(static_cast<int>(s[0]), static_cast<int>(s[1]), static_cast<int>(s[4]), static_cast<int>(s[5]));
}
__m128i cdgh_of(const uint32_t* s) {
  return _mm_set_epi32(static_cast<int>(s[2]), static_cast<int>(s[3]), static_cast<int>(s[6]), static_cast<int>(s[7]));
}

void prepare(const PrefixState& prefix, size_t tail_size, Shared& c) {
  uint32_t w[16];
  detail::shared_words(prefix, tail_size, w);
  for (int j = 0; j < 16; ++j) c.k[j] = words4(detail::kRoundConstants + 4 * j);
  c.abef = abef_of(prefix.state8);
  c.cdgh = cdgh_of(prefix.state8);
  const __m128i m0 = words4(w);
  c.m1 = words4(w + 4);
  c.m2_fixed = words4(w + 8);
  c.m3 = words4(w + 12);
  c.kw2_fixed = _mm_add_epi32(c.m2_fixed, c.k[2]);
  c.kw3 = _mm_add_epi32(c.m3, c.k[3]);
  // Words 16-19 = msg2(msg1(M0, M1) + (W9, W10, W11, W12), M3); only W9 varies.
  c.m4_part =
      _mm_add_epi32(_mm_sha256msg1_epu32(m0, c.m1),
                    _mm_set_epi32(static_cast<int>(w[12]), static_cast<int>(w[11]), static_cast<int>(w[10]), 0));
  c.iv_abef = abef_of(detail::kInitialState);
  c.iv_cdgh = cdgh_of(detail::kInitialState);
}

// Four rounds; afterwards abef and cdgh hold the state in the same order as before.
VSHUFFLE_SHA_INLINE void rounds4(__m128i& abef, __m128i& cdgh, __m128i wk) {
  cdgh = _mm_sha256rnds2_epu32(cdgh, abef, wk);
  abef = _mm_sha256rnds2_epu32(abef, cdgh, _mm_shuffle_epi32(wk, 0x0e));
}

// Words 4j..4j+3 from the four groups before them, kept in m[j % 4].
template <int j>
VSHUFFLE_SHA_INLINE void schedule(__m128i (&m)[4]) {
  const __m128i t =
      _mm_add_epi32(_mm_sha256msg1_epu32(m[j % 4], m[(j + 1) % 4]), _mm_alignr_epi8(m[(j + 3) % 4], m[(j + 2) % 4], 4));
  m[j % 4] = _mm_sha256msg2_epu32(t, m[(j + 3) % 4]);
}

template <size_t N, int j>
VSHUFFLE_SHA_INLINE void group(const Shared& c, __m128i (&abef)[N], __m128i (&cdgh)[N], __m128i (&m)[N][4]) {
  for (size_t n = 0; n < N; ++n) schedule<j>(m[n]);
  for (size_t n = 0; n < N; ++n) rounds4(abef[n], cdgh[n], _mm_add_epi32(m[n][j % 4], c.k[j]));
}

template <size_t N, int... J>
VSHUFFLE_SHA_INLINE void groups(const Shared& c, __m128i (&abef)[N], __m128i (&cdgh)[N], __m128i (&m)[N][4],
                                std::integer_sequence<int, J...>) {
  (group<N, J + 5>(c, abef, cdgh, m), ...);
}

// N messages whose words 8 and 9 are in lanes 0 and 1 of tail_words[n] (lanes 2 and 3 zero).
template <size_t N>
VSHUFFLE_SHA_INLINE void hash_n(const Shared& c, const __m128i (&tail_words)[N], uint8_t* out) {
  __m128i abef[N], cdgh[N], m[N][4];
  for (size_t n = 0; n < N; ++n) {
    abef[n] = c.abef;
    cdgh[n] = c.cdgh;
    m[n][1] = c.m1;
    m[n][2] = _mm_add_epi32(tail_words[n], c.m2_fixed);
    m[n][3] = c.m3;
  }
  for (size_t n = 0; n < N; ++n) rounds4(abef[n], cdgh[n], _mm_add_epi32(tail_words[n], c.kw2_fixed));
  for (size_t n = 0; n < N; ++n) rounds4(abef[n], cdgh[n], c.kw3);
  for (size_t n = 0; n < N; ++n)
    m[n][0] = _mm_sha256msg2_epu32(_mm_add_epi32(c.m4_part, _mm_srli_si128(tail_words[n], 4)), c.m3);
  for (size_t n = 0; n < N; ++n) rounds4(abef[n], cdgh[n], _mm_add_epi32(m[n][0], c.k[4]));
  groups<N>(c, abef, cdgh, m, std::make_integer_sequence<int, 11>{});

  // Reversing all 16 bytes of (D, C, B, A) gives A, B, C, D each big-endian; likewise (H, G, F, E).
  const __m128i reverse = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  for (size_t n = 0; n < N; ++n) {
    const __m128i x = _mm_add_epi32(abef[n], c.iv_abef);
    const __m128i y = _mm_add_epi32(cdgh[n], c.iv_cdgh);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 32 * n), _mm_shuffle_epi8(_mm_unpackhi_epi64(y, x), reverse));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 32 * n + 16),
                     _mm_shuffle_epi8(_mm_unpacklo_epi64(y, x), reverse));
  }
}

// Words 8 and 9 in lanes 0 and 1, zero above.
VSHUFFLE_SHA_INLINE __m128i tail_vector(uint64_t bits) {
  const __m128i swap_words = _mm_set_epi8(12, 13, 14, 15, 8, 9, 10, 11, 4, 5, 6, 7, 0, 1, 2, 3);
  return _mm_shuffle_epi8(_mm_cvtsi64_si128(static_cast<long long>(bits)), swap_words);
}

template <size_t N>
void hash_run(const Shared& c, const uint64_t (&bits)[N], uint8_t* out) {
  __m128i tail_words[N];
  for (size_t n = 0; n < N; ++n) tail_words[n] = tail_vector(bits[n]);
  hash_n<N>(c, tail_words, out);
}

template <size_t kTail>
void hash_batch(const PrefixState& prefix, const uint8_t* tails, size_t count, uint8_t* out) {
  Shared c;
  prepare(prefix, kTail, c);
  in_groups_of_four<kTail>(tails, count, out, [&c]<size_t N>(const uint8_t* group, uint8_t* digests) {
    uint64_t bits[N];
    pack_tails<kTail>(group, bits);
    hash_run<N>(c, bits, digests);
  });
}

constexpr BatchFn kBatchByTail[kMaxTailSize + 1] = VSHUFFLE_BATCH_BY_TAIL(hash_batch);

static_assert(sizeof(Shared) <= sizeof(PreparedPrefix::bytes) && alignof(Shared) <= alignof(PreparedPrefix));

void prepare_shared(const PrefixState& prefix, size_t tail_size, PreparedPrefix& prepared) noexcept {
  prepare(prefix, tail_size, *reinterpret_cast<Shared*>(prepared.bytes));
  prepared.tail_size = tail_size;
}

template <size_t kTail>
void hash_one(const Shared& c, const uint8_t* tail, uint8_t* out) {
  const uint64_t bits[1] = {tail_bits<kTail>(tail)};
  hash_run<1>(c, bits, out);
}

using OneFn = void (*)(const Shared&, const uint8_t*, uint8_t*);
constexpr OneFn kOneByTail[kMaxTailSize + 1] = VSHUFFLE_BATCH_BY_TAIL(hash_one);

void hash_one_prepared(const PreparedPrefix& prepared, const uint8_t* tail, uint8_t* out) noexcept {
  kOneByTail[prepared.tail_size](*reinterpret_cast<const Shared*>(prepared.bytes), tail, out);
}

bool supported() noexcept { return cpu_features().sha_ni; }

}  // namespace

const Kernel kShaNiKernel = {"sha-ni", supported, hash_by_tail<kBatchByTail>, prepare_shared, hash_one_prepared};

}  // namespace vshuffle::sha256

#endif  // VSHUFFLE_ARCH_X86_64

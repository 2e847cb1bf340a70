// A plain four-way SHA-NI kernel for 37-byte messages that share a 32-byte prefix: the yardstick the
// core's digest cost is held against. Each message's block is laid out whole and scheduled with
// sha256msg1/msg2; only the eight rounds that read nothing but the prefix are skipped, starting from
// the prefix's state after them. Compiled with SHA flags on its own; callers check the CPU first.
#include "plain_shani.h"

#if defined(__x86_64__) || defined(_M_X64)

#include <immintrin.h>

#include <chrono>
#include <cstring>
#include <utility>

#include "kernels/cpu_features.h"
#include "kernels/sha256/sha256_constants.h"

namespace bench {

namespace {

using vshuffle::sha256::detail::kInitialState;
using vshuffle::sha256::detail::kRoundConstants;

inline __m128i load_k(int group) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(kRoundConstants + 4 * group));
}

// (a..h) in memory order to the ABEF / CDGH pair that sha256rnds2 works on.
void to_abef(const uint32_t* s, __m128i& abef, __m128i& cdgh) {
  __m128i dcba = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
  __m128i hgfe = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 4));
  dcba = _mm_shuffle_epi32(dcba, 0xB1);  // CDAB
  hgfe = _mm_shuffle_epi32(hgfe, 0x1B);  // EFGH
  abef = _mm_alignr_epi8(dcba, hgfe, 8);
  cdgh = _mm_blend_epi16(hgfe, dcba, 0xF0);
}

// The state back to memory order, each word big-endian: the digest.
void store_digest(__m128i abef, __m128i cdgh, __m128i bswap, uint8_t* out) {
  const __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
  const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_shuffle_epi8(_mm_blend_epi16(feba, dchg, 0xF0), bswap));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), _mm_shuffle_epi8(_mm_alignr_epi8(dchg, feba, 8), bswap));
}

// `first_msg1` is sha256msg1 of words 0-4, which are the prefix's in every block.
template <int g>
inline __attribute__((always_inline)) void group(__m128i (&m)[4][4], __m128i (&abef)[4], __m128i (&cdgh)[4],
                                                 __m128i first_msg1) {
  if constexpr (g >= 4) {
    for (int l = 0; l < 4; ++l) {
      const __m128i s0 = g == 4 ? first_msg1 : _mm_sha256msg1_epu32(m[l][g % 4], m[l][(g + 1) % 4]);
      const __m128i t = _mm_add_epi32(s0, _mm_alignr_epi8(m[l][(g + 3) % 4], m[l][(g + 2) % 4], 4));
      m[l][g % 4] = _mm_sha256msg2_epu32(t, m[l][(g + 3) % 4]);
    }
  }
  for (int l = 0; l < 4; ++l) {
    const __m128i wk = _mm_add_epi32(m[l][g % 4], load_k(g));
    cdgh[l] = _mm_sha256rnds2_epu32(cdgh[l], abef[l], wk);
    abef[l] = _mm_sha256rnds2_epu32(abef[l], cdgh[l], _mm_shuffle_epi32(wk, 0x0E));
  }
}

template <int... G>
inline __attribute__((always_inline)) void groups(__m128i (&m)[4][4], __m128i (&abef)[4], __m128i (&cdgh)[4],
                                                  __m128i first_msg1, std::integer_sequence<int, G...>) {
  (group<G + 2>(m, abef, cdgh, first_msg1), ...);
}

}  // namespace

void plain_shani_37(const uint32_t state8[8], const uint8_t prefix[32], const uint8_t* tails, size_t count,
                    uint8_t* out) {
  const __m128i bswap = _mm_set_epi8(12, 13, 14, 15, 8, 9, 10, 11, 4, 5, 6, 7, 0, 1, 2, 3);
  __m128i start_abef, start_cdgh, iv_abef, iv_cdgh;
  to_abef(state8, start_abef, start_cdgh);
  to_abef(kInitialState, iv_abef, iv_cdgh);
  // Words 0-7 (the prefix) and 12-15 (padding and length) are the same in every block.
  alignas(16) uint8_t block[64] = {};
  std::memcpy(block, prefix, 32);
  block[62] = 0x01;  // 296 bits
  block[63] = 0x28;
  __m128i fixed[4];
  for (int g = 0; g < 4; ++g)
    fixed[g] = _mm_shuffle_epi8(_mm_load_si128(reinterpret_cast<const __m128i*>(block + 16 * g)), bswap);
  const __m128i first_msg1 = _mm_sha256msg1_epu32(fixed[0], fixed[1]);
  for (size_t base = 0; base < count; base += 4) {
    const size_t lanes = count - base < 4 ? count - base : 4;
    __m128i m[4][4], abef[4], cdgh[4];
    for (size_t l = 0; l < 4; ++l) {
      // Words 8 and 9: the tail and the padding's first byte.
      uint64_t words8 = 0;
      std::memcpy(&words8, tails + 5 * (base + (l < lanes ? l : 0)), 5);
      words8 |= uint64_t{0x80} << 40;
      m[l][0] = fixed[0];
      m[l][1] = fixed[1];
      m[l][2] = _mm_shuffle_epi8(_mm_cvtsi64_si128(static_cast<long long>(words8)), bswap);
      m[l][3] = fixed[3];
      abef[l] = start_abef;
      cdgh[l] = start_cdgh;
    }
    groups(m, abef, cdgh, first_msg1, std::make_integer_sequence<int, 14>{});
    for (size_t l = 0; l < lanes; ++l)
      store_digest(_mm_add_epi32(abef[l], iv_abef), _mm_add_epi32(cdgh[l], iv_cdgh), bswap, out + 32 * (base + l));
  }
}

double rounds_only_ns(size_t count) {
  // Eight independent chains, more than the instruction's latency needs to be hidden.
  __m128i a[8], c[8];
  for (int l = 0; l < 8; ++l) {
    a[l] = _mm_set1_epi32(l + 1);
    c[l] = _mm_set1_epi32(l + 7);
  }
  const __m128i wk = _mm_set1_epi32(0x5a5a5a5a);
  const auto start = std::chrono::steady_clock::now();
  for (size_t k = 0; k < count; k += 8) {
    for (int r = 0; r < 28; ++r) {
      for (int l = 0; l < 8; ++l) {
        c[l] = _mm_sha256rnds2_epu32(c[l], a[l], wk);
        std::swap(a[l], c[l]);
      }
    }
  }
  const auto elapsed = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
  __m128i x = a[0];
  for (int l = 1; l < 8; ++l) x = _mm_xor_si128(x, _mm_xor_si128(a[l], c[l]));
  volatile int sink = _mm_cvtsi128_si32(x);
  (void)sink;
  return elapsed / static_cast<double>(count);
}

bool plain_shani_available() { return vshuffle::cpu_features().sha_ni && vshuffle::cpu_features().sse41; }

}  // namespace bench

#else

namespace bench {
void plain_shani_37(const uint32_t*, const uint8_t*, const uint8_t*, size_t, uint8_t*) {}
double rounds_only_ns(size_t) { return -1; }

bool plain_shani_available() { return false; }
}  // namespace bench

#endif

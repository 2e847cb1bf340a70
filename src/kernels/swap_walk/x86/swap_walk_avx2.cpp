// The swap walk in steps of sixteen pairs, as two exchanges of eight: eight elements ascending from
// i, the eight mirrored ones ending at j, one side reversed so that partners share a lane, and the
// eight decision bits of j-7..j (one contiguous byte of the bit string) turned into a lane mask. One
// step of eight, then single pairs, finish the run.
#include "kernels/swap_walk/swap_walk_kernels.h"

#if defined(VSHUFFLE_ARCH_X86_64)
#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "kernels/cpu_features.h"
#include "kernels/swap_walk/swap_walk_bits.h"

namespace vshuffle {

namespace {

bool supported() noexcept { return cpu_features().avx2; }

struct Constants {
  __m256i reverse = _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0);
  __m256i lane_bits = _mm256_setr_epi32(1, 2, 4, 8, 16, 32, 64, 128);
};

// All ones in lane t where bit t of `byte` is set.
__m256i lane_mask(uint32_t byte, const Constants& c) noexcept {
  return _mm256_cmpeq_epi32(_mm256_and_si256(_mm256_set1_epi32(static_cast<int>(byte)), c.lane_bits), c.lane_bits);
}

__m256i load(const uint32_t* p) noexcept { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
void store(uint32_t* p, __m256i v) noexcept { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }

// Partners a[t] and b[7 - t]: where `swap` is set in lane t of b's order, they trade places.
void swap_eight(uint32_t* a_ptr, uint32_t* b_ptr, __m256i a, __m256i b, __m256i swap, const Constants& c) noexcept {
  const __m256i diff = _mm256_and_si256(_mm256_xor_si256(_mm256_permutevar8x32_epi32(a, c.reverse), b), swap);
  store(b_ptr, _mm256_xor_si256(b, diff));
  store(a_ptr, _mm256_xor_si256(a, _mm256_permutevar8x32_epi32(diff, c.reverse)));
}

// Sixteen pairs (64 bytes a side) a step measured some 15% faster than eight on AMD Zen; aligning
// either side by a scalar head gained nothing measurable there, so the walk does without.
void walk_avx2(uint32_t* list, size_t lo, size_t hi, size_t pairs, const uint8_t* bits, size_t bit_base) noexcept {
  const Constants c;
  size_t k = 0;
  for (; k + 16 <= pairs; k += 16) {
    // Lane t of b0:b1 is position hi - k - 15 + t; its partner is lane 15 - t of a0:a1.
    uint32_t* a_ptr = list + lo + k;
    uint32_t* b_ptr = list + hi - k - 15;
    const __m256i a0 = load(a_ptr);
    const __m256i a1 = load(a_ptr + 8);
    const __m256i b0 = load(b_ptr);
    const __m256i b1 = load(b_ptr + 8);
    const uint32_t m = sixteen_bits(bits, hi - k - 15 - bit_base);
    swap_eight(a_ptr + 8, b_ptr, a1, b0, lane_mask(m & 0xffu, c), c);
    swap_eight(a_ptr, b_ptr + 8, a0, b1, lane_mask(m >> 8, c), c);
  }
  if (k + 8 <= pairs) {
    uint32_t* a_ptr = list + lo + k;
    uint32_t* b_ptr = list + hi - k - 7;
    const uint32_t m = sixteen_bits(bits, hi - k - 7 - bit_base);
    swap_eight(a_ptr, b_ptr, load(a_ptr), load(b_ptr), lane_mask(m & 0xffu, c), c);
    k += 8;
  }
  for (; k < pairs; ++k) swap_pair(list, lo + k, hi - k, bit_of(bits, hi - k - bit_base));
}

}  // namespace

const SwapWalk kAvx2Walk = {"avx2", supported, walk_avx2};

}  // namespace vshuffle
#endif

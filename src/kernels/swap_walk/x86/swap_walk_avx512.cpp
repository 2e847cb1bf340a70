// The swap walk sixteen pairs a step: sixteen elements ascending from i, the sixteen mirrored ones
// ending at j, one side reversed so that partners share a lane; the sixteen decision bits of
// j-15..j are contiguous in the bit string and serve directly as the opmask of the blends.
#include "kernels/swap_walk/swap_walk_kernels.h"

#if defined(VSHUFFLE_ARCH_X86_64)
#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "kernels/cpu_features.h"
#include "kernels/swap_walk/swap_walk_bits.h"

namespace vshuffle {

namespace {

constexpr size_t kLanes = 16;
// A zmm access at an unaligned address splits a cache line every time; the ascending side is
// aligned by a short scalar head (the descending side then falls wherever the pivot puts it).
constexpr uintptr_t kAlignment = 64;

// _mm512_permutexvar_epi32 itself trips a false -Wmaybe-uninitialized in GCC 12's headers; with a
// full mask this is the same single vpermd.
__m512i reverse16(__m512i v, __m512i reverse) noexcept { return _mm512_maskz_permutexvar_epi32(0xffff, reverse, v); }

bool supported() noexcept { return cpu_features().avx512; }

void walk_avx512(uint32_t* list, size_t lo, size_t hi, size_t pairs, const uint8_t* bits, size_t bit_base) noexcept {
  size_t k = 0;
  size_t head = ((0 - reinterpret_cast<uintptr_t>(list + lo)) & (kAlignment - 1)) / sizeof(uint32_t);
  if (head > pairs) head = pairs;
  for (; k < head; ++k) swap_pair(list, lo + k, hi - k, bit_of(bits, hi - k - bit_base));

  const __m512i reverse = _mm512_setr_epi32(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
  for (; k + kLanes <= pairs; k += kLanes) {
    // Lane t of `b` is position hi - k - 15 + t; its partner is lane 15 - t of `a`.
    uint32_t* a_ptr = list + lo + k;
    uint32_t* b_ptr = list + hi - k - (kLanes - 1);
    const __m512i a = _mm512_loadu_si512(a_ptr);
    const __m512i b = _mm512_loadu_si512(b_ptr);
    const auto swap = static_cast<__mmask16>(sixteen_bits(bits, hi - k - (kLanes - 1) - bit_base));
    const __m512i a_rev = reverse16(a, reverse);
    _mm512_storeu_si512(b_ptr, _mm512_mask_blend_epi32(swap, b, a_rev));
    _mm512_storeu_si512(a_ptr, reverse16(_mm512_mask_blend_epi32(swap, a_rev, b), reverse));
  }

  for (; k < pairs; ++k) swap_pair(list, lo + k, hi - k, bit_of(bits, hi - k - bit_base));
}

}  // namespace

const SwapWalk kAvx512Walk = {"avx512", supported, walk_avx512};

}  // namespace vshuffle
#endif

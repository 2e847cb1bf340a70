// The swap walk eight pairs a step: eight elements ascending from i, the eight mirrored ones ending
// at j, one side reversed so that partners share a lane, and the eight decision bits of j-7..j (one
// contiguous byte of the bit string) turned into a lane mask.
#include "swap_walk_kernels.h"

#if defined(VSHUFFLE_ARCH_X86_64)
#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "cpu_features.h"

namespace vshuffle {

namespace {

constexpr size_t kLanes = 8;
// Stores that split a cache line cost about a tenth of the walk's time; the ascending side is
// aligned by a short scalar head (the descending side then falls wherever the pivot puts it).
constexpr uintptr_t kAlignment = 32;

bool supports_avx2() noexcept { return cpu_features().avx2; }

uint32_t bit_of(const uint8_t* bits, size_t q) noexcept { return (bits[q >> 3] >> (q & 7)) & 1u; }

// The decision bits of q .. q + 7, bit t for q + t.
uint32_t eight_bits(const uint8_t* bits, size_t q) noexcept {
  uint16_t word;
  std::memcpy(&word, bits + (q >> 3), sizeof(word));
  return (static_cast<uint32_t>(word) >> (q & 7)) & 0xffu;
}

void swap_pair(uint32_t* list, size_t i, size_t j, uint32_t bit) noexcept {
  const uint32_t mask = 0u - bit;
  const uint32_t x = (list[i] ^ list[j]) & mask;
  list[i] ^= x;
  list[j] ^= x;
}

void walk_avx2(uint32_t* list, size_t lo, size_t hi, size_t pairs, const uint8_t* bits, size_t bit_base) noexcept {
  size_t k = 0;
  size_t head = ((0 - reinterpret_cast<uintptr_t>(list + lo)) & (kAlignment - 1)) / sizeof(uint32_t);
  if (head > pairs) head = pairs;
  for (; k < head; ++k) swap_pair(list, lo + k, hi - k, bit_of(bits, hi - k - bit_base));

  const __m256i reverse = _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0);
  const __m256i lane_bits = _mm256_setr_epi32(1, 2, 4, 8, 16, 32, 64, 128);
  for (; k + kLanes <= pairs; k += kLanes) {
    // Lane t of `b` is position hi - k - 7 + t; its partner is lane 7 - t of `a`.
    uint32_t* a_ptr = list + lo + k;
    uint32_t* b_ptr = list + hi - k - (kLanes - 1);
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a_ptr));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b_ptr));
    const auto m = static_cast<int>(eight_bits(bits, hi - k - (kLanes - 1) - bit_base));
    const __m256i swap = _mm256_cmpeq_epi32(_mm256_and_si256(_mm256_set1_epi32(m), lane_bits), lane_bits);
    const __m256i a_rev = _mm256_permutevar8x32_epi32(a, reverse);
    const __m256i diff = _mm256_and_si256(_mm256_xor_si256(a_rev, b), swap);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(b_ptr), _mm256_xor_si256(b, diff));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(a_ptr),
                        _mm256_xor_si256(a, _mm256_permutevar8x32_epi32(diff, reverse)));
  }

  for (; k < pairs; ++k) swap_pair(list, lo + k, hi - k, bit_of(bits, hi - k - bit_base));
}

}  // namespace

const SwapWalk kAvx2Walk = {"avx2", supports_avx2, walk_avx2};

}  // namespace vshuffle
#endif

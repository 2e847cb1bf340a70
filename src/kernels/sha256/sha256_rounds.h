// What the SHA-256 kernels' rounds are made of: the scalar operations, the message words of a padded
// block, the schedule a batch of one prefix and tail size shares (BatchSchedule) and the rounds over
// it for any lane type (PrefixedRounds), and the portable kernel's functions the others fall back
// on. Internal to src/kernels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

#include "kernels/sha256/sha256.h"
#include "kernels/sha256/sha256_constants.h"

// Kernel files are compiled with wider instruction sets than the rest. An inline function from a
// header that one of them emits out of line could be the copy the linker keeps for everyone, so the
// code templated for them below is forced inline and instantiated only with their file-local types.
#if defined(_MSC_VER) && !defined(__clang__)
#define VSHUFFLE_SHA_INLINE __forceinline
#else
#define VSHUFFLE_SHA_INLINE inline __attribute__((always_inline))
#endif

namespace vshuffle::sha256::detail {

inline uint32_t rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }
inline uint32_t big_sigma0(uint32_t x) { return rotr(x, 2) ^ rotr(x, 13) ^ rotr(x, 22); }
inline uint32_t big_sigma1(uint32_t x) { return rotr(x, 6) ^ rotr(x, 11) ^ rotr(x, 25); }
inline uint32_t small_sigma0(uint32_t x) { return rotr(x, 7) ^ rotr(x, 18) ^ (x >> 3); }
inline uint32_t small_sigma1(uint32_t x) { return rotr(x, 17) ^ rotr(x, 19) ^ (x >> 10); }
inline uint32_t choose(uint32_t e, uint32_t f, uint32_t g) { return g ^ (e & (f ^ g)); }
inline uint32_t majority(uint32_t a, uint32_t b, uint32_t c) { return (a & b) | (c & (a | b)); }

inline uint32_t load_be32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}
inline void store_be32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

// Message words 8-15 of the single padded block of prefix || tail (tail_size 1..8): the tail, the
// 0x80 terminator, zeros, and the bit length in word 15.
inline void tail_words(const uint8_t* tail, size_t tail_size, uint32_t w[8]) {
  uint8_t block[32] = {};
  for (size_t i = 0; i < tail_size; ++i) block[i] = tail[i];
  block[tail_size] = 0x80;
  const uint32_t bit_length = static_cast<uint32_t>((kPrefixSize + tail_size) * 8);
  for (int i = 0; i < 7; ++i) w[i] = load_be32(block + 4 * i);
  w[7] = bit_length;
}

// One full compression of a 64-byte block (16 big-endian words already loaded) into `state`.
void compress_words(uint32_t state[8], const uint32_t block_words[16]) noexcept;

// Finishes the compression of prefix || tail from the prefix state: rounds 8-63 and the final
// addition, digest written big-endian to `out`. The reference every other kernel is checked against.
void finish_prefixed_portable(const PrefixState& prefix, const uint8_t* tail, size_t tail_size,
                              uint8_t out[kDigestSize]) noexcept;

// In a batch of messages prefix || tail_k, which message words differ between messages: words 8
// and 9 hold the tail and, below 8 tail bytes, the terminator; words 0-7 are the prefix and words
// 10-15 depend only on the tail size. Bit i set: word i differs.
consteval uint64_t varying_words_mask() {
  uint64_t m = (uint64_t{1} << 8) | (uint64_t{1} << 9);
  for (int i = 16; i < 64; ++i)
    if (((m >> (i - 2)) | (m >> (i - 7)) | (m >> (i - 15)) | (m >> (i - 16))) & 1) m |= uint64_t{1} << i;
  return m;
}
inline constexpr uint64_t kVaryingWords = varying_words_mask();
constexpr bool word_varies(int i) { return (kVaryingWords >> i) & 1; }
// Whether the schedule sum of word i (16..63) has a term every message of the batch shares.
constexpr bool has_shared_term(int i) {
  return !word_varies(i - 2) || !word_varies(i - 7) || !word_varies(i - 15) || !word_varies(i - 16);
}

// What a whole batch of one prefix and one tail size shares, worked out once per call.
struct BatchSchedule {
  // W_i for the words all messages share (8 and 9 are zero: they come from each tail); for a word
  // i >= 16 that varies, the sum of the terms of its schedule that do not.
  uint32_t shared[64];
  uint32_t kw[64];  // K_i + W_i where word i is shared, K_i where it varies
  uint32_t a9, e9;  // round 8 folded: a = W8 + a9, e = W8 + e9; b, c, d, f, g, h are state8 moved along
};

// Message words 0-15 with words 8 and 9 left zero.
void shared_words(const PrefixState& prefix, size_t tail_size, uint32_t w[16]) noexcept;
void prepare_batch(const PrefixState& prefix, size_t tail_size, BatchSchedule& schedule) noexcept;

// The prepared form of every kernel built on PrefixedRounds: the batch schedule and the prefix.
struct PreparedSchedule {
  BatchSchedule schedule;
  PrefixState prefix;
};
static_assert(sizeof(PreparedSchedule) <= sizeof(PreparedPrefix::bytes));
void prepare_schedule(const PrefixState& prefix, size_t tail_size, PreparedPrefix& prepared) noexcept;
// The portable kernel's two forms, which the vector kernels also take for a ragged rest.
void hash_prefixed_portable(const PrefixState& prefix, const uint8_t* tails, size_t tail_size, size_t count,
                            uint8_t* out) noexcept;
void hash_prepared_portable(const PreparedPrefix& prepared, const uint8_t* tails, size_t count, uint8_t* out) noexcept;
VSHUFFLE_SHA_INLINE const PreparedSchedule& prepared_schedule(const PreparedPrefix& prepared) {
  return *reinterpret_cast<const PreparedSchedule*>(prepared.bytes);
}

// Rounds 9-63 (round 8 folded into BatchSchedule) and the final addition of the initial state, for
// one lane type V: a plain word, or a vector of words, one message per lane. Ops supplies V and
// broadcast, add, bxor, band, big_sigma0/1, small_sigma0/1, and may supply choose and majority
// where it has a cheaper form than the two or three operations used otherwise. The schedule keeps
// only the terms that vary; everything else is in the BatchSchedule.
template <class Ops>
struct PrefixedRounds {
  using V = typename Ops::V;

  static VSHUFFLE_SHA_INLINE void run(const BatchSchedule& s, const PrefixState& p, V w8, V w9, V digest[8]) {
    V w[64];
    w[8] = w8;
    w[9] = w9;
    // Role X (a = 0 .. h = 7) of round r lives in slot (X - r) mod 8; these are round 9's.
    V v[8];
    v[7] = Ops::add(w8, Ops::broadcast(s.a9));
    v[0] = Ops::broadcast(p.state8[0]);
    v[1] = Ops::broadcast(p.state8[1]);
    v[2] = Ops::broadcast(p.state8[2]);
    v[3] = Ops::add(w8, Ops::broadcast(s.e9));
    v[4] = Ops::broadcast(p.state8[4]);
    v[5] = Ops::broadcast(p.state8[5]);
    v[6] = Ops::broadcast(p.state8[6]);
    V b_xor_c = Ops::broadcast(p.state8[0] ^ p.state8[1]);
    steps(s, w, v, b_xor_c, std::make_integer_sequence<int, 55>{});
    for (int i = 0; i < 8; ++i) digest[i] = Ops::add(v[i], Ops::broadcast(kInitialState[i]));
  }

 private:
  template <int... R>
  static VSHUFFLE_SHA_INLINE void steps(const BatchSchedule& s, V* w, V* v, V& b_xor_c,
                                        std::integer_sequence<int, R...>) {
    (step<R + 9>(s, w, v, b_xor_c), ...);
  }

  template <int r>
  static VSHUFFLE_SHA_INLINE V schedule(const BatchSchedule& s, const V* w) {
    if constexpr (!has_shared_term(r)) {
      return Ops::add(Ops::add(w[r - 16], Ops::small_sigma0(w[r - 15])),
                      Ops::add(w[r - 7], Ops::small_sigma1(w[r - 2])));
    } else {
      V sum = Ops::broadcast(s.shared[r]);
      if constexpr (word_varies(r - 16)) sum = Ops::add(sum, w[r - 16]);
      if constexpr (word_varies(r - 15)) sum = Ops::add(sum, Ops::small_sigma0(w[r - 15]));
      if constexpr (word_varies(r - 7)) sum = Ops::add(sum, w[r - 7]);
      if constexpr (word_varies(r - 2)) sum = Ops::add(sum, Ops::small_sigma1(w[r - 2]));
      return sum;
    }
  }

  template <int r>
  static VSHUFFLE_SHA_INLINE void step(const BatchSchedule& s, V* w, V* v, V& b_xor_c) {
    if constexpr (r >= 16 && word_varies(r)) w[r] = schedule<r>(s, w);
    V& a = v[(64 - r) % 8];
    V& b = v[(65 - r) % 8];
    V& d = v[(67 - r) % 8];
    V& e = v[(68 - r) % 8];
    V& f = v[(69 - r) % 8];
    V& g = v[(70 - r) % 8];
    V& h = v[(71 - r) % 8];
    V kw;
    if constexpr (word_varies(r))
      kw = Ops::add(w[r], Ops::broadcast(kRoundConstants[r]));
    else
      kw = Ops::broadcast(s.kw[r]);
    V ch;
    if constexpr (requires { Ops::choose(e, f, g); })
      ch = Ops::choose(e, f, g);
    else
      ch = Ops::bxor(g, Ops::band(e, Ops::bxor(f, g)));
    const V t1 = Ops::add(Ops::add(h, kw), Ops::add(Ops::big_sigma1(e), ch));
    V maj;
    if constexpr (requires { Ops::majority(a, b, d); }) {
      maj = Ops::majority(a, b, v[(66 - r) % 8]);
    } else {
      // Maj(a, b, c) = b ^ ((a ^ b) & (b ^ c)), and this round's a ^ b is the next round's b ^ c.
      const V a_xor_b = Ops::bxor(a, b);
      maj = Ops::bxor(b, Ops::band(a_xor_b, b_xor_c));
      b_xor_c = a_xor_b;
    }
    d = Ops::add(d, t1);
    h = Ops::add(t1, Ops::add(Ops::big_sigma0(a), maj));
  }
};

}  // namespace vshuffle::sha256::detail

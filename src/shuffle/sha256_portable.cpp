// Portable SHA-256: the general digest, the prefix state, and the reference batch kernel.
#include <cstring>

#include "sha256_common.h"
#include "sha256_kernels.h"

namespace vshuffle::sha256 {

namespace detail {

// Updates `state` in place by one block, so a caller chains blocks by passing the same array
// again. All additions wrap modulo 2^32, which the algorithm relies on.
void compress_words(uint32_t state[8], const uint32_t block_words[16]) noexcept {
  uint32_t w[64];
  for (int i = 0; i < 16; ++i) w[i] = block_words[i];
  // Each new word reads the words 2, 7, 15 and 16 places back, so the schedule has to be filled in
  // ascending order.
  for (int i = 16; i < 64; ++i) w[i] = small_sigma1(w[i - 2]) + w[i - 7] + small_sigma0(w[i - 15]) + w[i - 16];
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
  for (int i = 0; i < 64; ++i) {
    const uint32_t t1 = h + big_sigma1(e) + choose(e, f, g) + kRoundConstants[i] + w[i];
    const uint32_t t2 = big_sigma0(a) + majority(a, b, c);
    // The registers shift from h down to a, so each old value is copied before it is overwritten.
    // t1 and t2 are taken first because they need the unshifted registers.
    h = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  // The block's starting state is added back in; a to h alone are not the chaining value.
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
  state[4] += e;
  state[5] += f;
  state[6] += g;
  state[7] += h;
}

void finish_prefixed_portable(const PrefixState& prefix, const uint8_t* tail, size_t tail_size,
                              uint8_t out[kDigestSize]) noexcept {
  uint32_t w[64];
  // Words 0-7 take no further part in the rounds here, but the schedule from word 16 on still
  // reads them, which is why the prefix keeps them next to its state.
  for (int i = 0; i < 8; ++i) w[i] = prefix.words[i];
  tail_words(tail, tail_size, w + 8);
  for (int i = 16; i < 64; ++i) w[i] = small_sigma1(w[i - 2]) + w[i - 7] + small_sigma0(w[i - 15]) + w[i - 16];
  uint32_t a = prefix.state8[0], b = prefix.state8[1], c = prefix.state8[2], d = prefix.state8[3];
  uint32_t e = prefix.state8[4], f = prefix.state8[5], g = prefix.state8[6], h = prefix.state8[7];
  // Rounds 0-7 depend only on the prefix words and are already in state8, so the loop index starts
  // at 8 to stay in step with the constants and the schedule.
  for (int i = 8; i < 64; ++i) {
    const uint32_t t1 = h + big_sigma1(e) + choose(e, f, g) + kRoundConstants[i] + w[i];
    const uint32_t t2 = big_sigma0(a) + majority(a, b, c);
    h = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  const uint32_t final_state[8] = {a, b, c, d, e, f, g, h};
  // The addition uses kInitialState and not prefix.state8: state8 is a midpoint of this block,
  // while the block itself began from the initial state.
  for (int i = 0; i < 8; ++i) store_be32(out + 4 * i, kInitialState[i] + final_state[i]);
}

}  // namespace detail

using namespace detail;

// Runs the first eight rounds once per prefix so that finishing each tail costs 56 rounds. There
// is no final addition, since the block is still unfinished.
void prepare_prefix(PrefixState& prefix, const uint8_t bytes[kPrefixSize]) noexcept {
  for (int i = 0; i < 8; ++i) prefix.words[i] = load_be32(bytes + 4 * i);
  uint32_t a = kInitialState[0], b = kInitialState[1], c = kInitialState[2], d = kInitialState[3];
  uint32_t e = kInitialState[4], f = kInitialState[5], g = kInitialState[6], h = kInitialState[7];
  for (int i = 0; i < 8; ++i) {
    const uint32_t t1 = h + big_sigma1(e) + choose(e, f, g) + kRoundConstants[i] + prefix.words[i];
    const uint32_t t2 = big_sigma0(a) + majority(a, b, c);
    h = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  const uint32_t s[8] = {a, b, c, d, e, f, g, h};
  std::memcpy(prefix.state8, s, sizeof(s));
}

void sha256_digest(const uint8_t* data, size_t length, uint8_t out[kDigestSize]) noexcept {
  uint32_t state[8];
  std::memcpy(state, kInitialState, sizeof(state));
  uint32_t words[16];
  size_t offset = 0;
  for (; offset + 64 <= length; offset += 64) {
    for (int i = 0; i < 16; ++i) words[i] = load_be32(data + offset + 4 * i);
    compress_words(state, words);
  }
  // The rest, the 0x80 terminator and the 64-bit bit length: one or two more blocks.
  uint8_t last[128] = {};
  const size_t rest = length - offset;
  // An empty input may come with a null pointer, which memcpy does not accept even for zero bytes.
  if (rest > 0) std::memcpy(last, data + offset, rest);
  last[rest] = 0x80;
  // The terminator and the length take 9 bytes: a rest of 55 still fits one block (55 + 9 = 64), a
  // rest of 56 needs two.
  const size_t last_size = rest + 9 <= 64 ? 64 : 128;
  const uint64_t bit_length = static_cast<uint64_t>(length) * 8;
  // Written backwards from the block's end to be big-endian: for 3 input bytes the length is 24
  // bits, so last[63] is 24 and the seven bytes before it are 0.
  for (int i = 0; i < 8; ++i) last[last_size - 1 - i] = static_cast<uint8_t>(bit_length >> (8 * i));
  for (size_t block = 0; block < last_size; block += 64) {
    for (int i = 0; i < 16; ++i) words[i] = load_be32(last + block + 4 * i);
    compress_words(state, words);
  }
  for (int i = 0; i < 8; ++i) store_be32(out + 4 * i, state[i]);
}

namespace {

void hash_prefixed_portable(const PrefixState& prefix, const uint8_t* tails, size_t tail_size, size_t count,
                            uint8_t* out) noexcept {
  // Tails lie back to back with no padding, tail_size bytes apart, and digest k goes to byte 32 *
  // k of `out`.
  for (size_t k = 0; k < count; ++k) finish_prefixed_portable(prefix, tails + k * tail_size, tail_size, out + k * kDigestSize);
}

}  // namespace

const Kernel kPortableKernel = {"portable", nullptr, hash_prefixed_portable};

}  // namespace vshuffle::sha256

// Portable SHA-256: the general digest, the prefix state, and the reference batch kernel.
#include <cstring>

#include "kernels/sha256/sha256_rounds.h"
#include "kernels/sha256/sha256_tails.h"

namespace vshuffle::sha256 {

namespace detail {

namespace {

// Message words 16-63 from words 0-15.
VSHUFFLE_SHA_INLINE void extend_schedule(uint32_t w[64]) {
  // Each word reads only words at least two places back, so the loop has to run upwards: word 18
  // already needs word 16. The additions wrap modulo 2^32, as SHA-256 requires.
  for (int i = 16; i < 64; ++i) w[i] = small_sigma1(w[i - 2]) + w[i - 7] + small_sigma0(w[i - 15]) + w[i - 16];
}

// Rounds first .. last - 1 of the compression on the working variables (a .. h), reading message
// words first .. last - 1. The general digest runs all 64, the prefix state the first 8 and the
// prefixed finish the other 56; forced inline, each gets the loop with its own bounds.
VSHUFFLE_SHA_INLINE void compression_rounds(uint32_t working[8], const uint32_t* w, int first, int last) {
  uint32_t a = working[0], b = working[1], c = working[2], d = working[3];
  uint32_t e = working[4], f = working[5], g = working[6], h = working[7];
  for (int i = first; i < last; ++i) {
    const uint32_t t1 = h + big_sigma1(e) + choose(e, f, g) + kRoundConstants[i] + w[i];
    const uint32_t t2 = big_sigma0(a) + majority(a, b, c);
    // Both sums are taken from the old variables before the shift, and the shift runs from h down
    // so that each variable is read before it is overwritten.
    h = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  const uint32_t result[8] = {a, b, c, d, e, f, g, h};
  std::memcpy(working, result, sizeof(result));
}

}  // namespace

// The rounds run on a copy because the state from before the block is added back to their result
// at the end.
void compress_words(uint32_t state[8], const uint32_t block_words[16]) noexcept {
  uint32_t w[64];
  std::memcpy(w, block_words, 16 * sizeof(uint32_t));
  extend_schedule(w);
  uint32_t working[8];
  std::memcpy(working, state, sizeof(working));
  compression_rounds(working, w, 0, 64);
  for (int i = 0; i < 8; ++i) state[i] += working[i];
}

// Resumes at round 8 from the stored variables, but still needs the prefix words, since the
// schedule from word 16 on reads them.
void finish_prefixed_portable(const PrefixState& prefix, const uint8_t* tail, size_t tail_size,
                              uint8_t out[kDigestSize]) noexcept {
  uint32_t w[64];
  std::memcpy(w, prefix.words, sizeof(prefix.words));
  tail_words(tail, tail_size, w + 8);
  extend_schedule(w);
  uint32_t working[8];
  std::memcpy(working, prefix.state8, sizeof(working));
  compression_rounds(working, w, 8, 64);
  // The value added back is the initial state, not state8: the message is a single block, and
  // state8 is only a point midway through its rounds.
  for (int i = 0; i < 8; ++i) store_be32(out + 4 * i, kInitialState[i] + working[i]);
}

void shared_words(const PrefixState& prefix, size_t tail_size, uint32_t w[16]) noexcept {
  for (int i = 0; i < 8; ++i) w[i] = prefix.words[i];
  const uint8_t zeros[kMaxTailSize] = {};
  tail_words(zeros, tail_size, w + 8);
  // Below 8 tail bytes the terminator is in word 8 or 9, and those come from each message's tail.
  w[8] = 0;
  w[9] = 0;
}

// Splits each schedule word into the part shared by all messages and the part that depends on
// words 8 and 9. Word 16, for example, is built from words 14, 9, 1 and 0, so its shared sum
// leaves out word 9; word 17 reads 15, 10, 2 and 1 and is complete here.
void prepare_batch(const PrefixState& prefix, size_t tail_size, BatchSchedule& s) noexcept {
  uint32_t w[64];
  shared_words(prefix, tail_size, w);
  for (int i = 0; i < 16; ++i) s.shared[i] = w[i];
  for (int i = 16; i < 64; ++i) {
    uint32_t sum = 0;
    if (!word_varies(i - 2)) sum += small_sigma1(w[i - 2]);
    if (!word_varies(i - 7)) sum += w[i - 7];
    if (!word_varies(i - 15)) sum += small_sigma0(w[i - 15]);
    if (!word_varies(i - 16)) sum += w[i - 16];
    // A varying word counts as zero, so its kw entry below is the round constant alone, while its
    // partial sum is kept in shared.
    w[i] = word_varies(i) ? 0 : sum;
    s.shared[i] = sum;
  }
  for (int i = 0; i < 64; ++i) s.kw[i] = kRoundConstants[i] + w[i];
  const uint32_t* st = prefix.state8;
  // Round 8 without its message word. That word enters t1 by plain addition, so adding it to both
  // e9 and a9 gives the real e and a after the round.
  const uint32_t t1_base = st[7] + big_sigma1(st[4]) + choose(st[4], st[5], st[6]) + kRoundConstants[8];
  s.e9 = st[3] + t1_base;
  s.a9 = t1_base + big_sigma0(st[0]) + majority(st[0], st[1], st[2]);
}

void prepare_schedule(const PrefixState& prefix, size_t tail_size, PreparedPrefix& prepared) noexcept {
  auto& p = *reinterpret_cast<PreparedSchedule*>(prepared.bytes);
  prepare_batch(prefix, tail_size, p.schedule);
  // The prefix is copied in, so the prepared form does not depend on the caller's PrefixState
  // staying alive.
  p.prefix = prefix;
  prepared.tail_size = tail_size;
}

}  // namespace detail

using namespace detail;

void prepare_prefix(PrefixState& prefix, const uint8_t bytes[kPrefixSize]) noexcept {
  for (int i = 0; i < 8; ++i) prefix.words[i] = load_be32(bytes + 4 * i);
  std::memcpy(prefix.state8, kInitialState, sizeof(prefix.state8));
  // Nothing is added back here, because the block is unfinished; these rounds read only words 0-7,
  // so no schedule is needed.
  compression_rounds(prefix.state8, prefix.words, 0, 8);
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
  // An empty message may come with a null pointer, which memcpy must not be given even for zero
  // bytes.
  if (rest > 0) std::memcpy(last, data + offset, rest);
  last[rest] = 0x80;
  // The 9 is the terminator plus the eight length bytes: a rest of 55 just fills one block, 56
  // needs a second.
  const size_t last_size = rest + 9 <= 64 ? 64 : 128;
  // Widened before multiplying, so the bit count does not overflow where size_t has 32 bits.
  const uint64_t bit_length = static_cast<uint64_t>(length) * 8;
  for (int i = 0; i < 8; ++i) last[last_size - 1 - i] = static_cast<uint8_t>(bit_length >> (8 * i));
  for (size_t block = 0; block < last_size; block += 64) {
    for (int i = 0; i < 16; ++i) words[i] = load_be32(last + block + 4 * i);
    compress_words(state, words);
  }
  for (int i = 0; i < 8; ++i) store_be32(out + 4 * i, state[i]);
}

namespace {

struct ScalarOps {
  using V = uint32_t;
  static V broadcast(uint32_t x) { return x; }
  static V add(V a, V b) { return a + b; }
  static V bxor(V a, V b) { return a ^ b; }
  static V band(V a, V b) { return a & b; }
  // The qualification matters: unqualified, the name would find this member and call itself.
  static V big_sigma0(V x) { return detail::big_sigma0(x); }
  static V big_sigma1(V x) { return detail::big_sigma1(x); }
  static V small_sigma0(V x) { return detail::small_sigma0(x); }
  static V small_sigma1(V x) { return detail::small_sigma1(x); }
};

void hash_one(const BatchSchedule& s, const PrefixState& prefix, uint32_t w8, uint32_t w9, uint8_t* out) {
  uint32_t digest[8];
  PrefixedRounds<ScalarOps>::run(s, prefix, w8, w9, digest);
  for (int i = 0; i < 8; ++i) store_be32(out + 4 * i, digest[i]);
}

template <size_t kTail>
void hash_scheduled(const BatchSchedule& s, const PrefixState& prefix, const uint8_t* tails, size_t count,
                    uint8_t* out) {
  for (size_t k = 0; k < count; ++k, tails += kTail, out += kDigestSize) {
    uint8_t bytes[8] = {};
    for (size_t i = 0; i < kTail; ++i) bytes[i] = tails[i];
    // A tail of 5 puts the terminator in byte 5, inside word 9. A tail of 8 fills both words, and
    // its terminator is in word 10, part of the shared schedule.
    if constexpr (kTail < 8) bytes[kTail] = 0x80;
    hash_one(s, prefix, load_be32(bytes), load_be32(bytes + 4), out);
  }
}

// The batch path: the shared part of the schedule once per call, then per message only what varies.
// finish_prefixed_portable stays the plain reference it is checked against.
template <size_t kTail>
void hash_batch(const PrefixState& prefix, const uint8_t* tails, size_t count, uint8_t* out) {
  BatchSchedule s;
  prepare_batch(prefix, kTail, s);
  hash_scheduled<kTail>(s, prefix, tails, count, out);
}

template <size_t kTail>
void hash_batch_prepared(const PreparedPrefix& prepared, const uint8_t* tails, size_t count, uint8_t* out) {
  const PreparedSchedule& p = prepared_schedule(prepared);
  hash_scheduled<kTail>(p.schedule, p.prefix, tails, count, out);
}

constexpr BatchFn kBatchByTail[kMaxTailSize + 1] = VSHUFFLE_BATCH_BY_TAIL(hash_batch);
constexpr PreparedBatchFn kPreparedByTail[kMaxTailSize + 1] = VSHUFFLE_BATCH_BY_TAIL(hash_batch_prepared);

// Below this many messages, working out the shared schedule costs more than it saves.
constexpr size_t kMinBatch = 4;

}  // namespace

namespace detail {

// The tail size indexes the table directly and must be 1 to kMaxTailSize. Three messages are
// finished one by one, four share a schedule; the digests are the same either way.
void hash_prefixed_portable(const PrefixState& prefix, const uint8_t* tails, size_t tail_size, size_t count,
                            uint8_t* out) noexcept {
  if (count >= kMinBatch) {
    kBatchByTail[tail_size](prefix, tails, count, out);
    return;
  }
  for (size_t k = 0; k < count; ++k)
    finish_prefixed_portable(prefix, tails + k * tail_size, tail_size, out + k * kDigestSize);
}

// No minimum count here: the schedule is already worked out, so even one message gains from it.
void hash_prepared_portable(const PreparedPrefix& prepared, const uint8_t* tails, size_t count, uint8_t* out) noexcept {
  hash_prepared_by_tail<kPreparedByTail>(prepared, tails, count, out);
}

}  // namespace detail

// Its prepare function is the one the lane kernels use too, which lets them pass a short rest to
// hash_prepared_portable with the same prepared bytes.
extern const Kernel kPortableKernel = {
    "portable", nullptr, 1, hash_prefixed_portable, prepare_schedule, hash_prepared_portable};

}  // namespace vshuffle::sha256

#include "core/shuffled_index.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>
#include <cstring>

#include "core/prefetch.h"

namespace vshuffle {

namespace {

// Small first tables come from memory the allocator already holds: fresh pages cost a fault each,
// several times a digest.
constexpr size_t kMinSourceCapacity = 128;  // one query of 90 rounds
constexpr size_t kMinAnswerCapacity = 16;
constexpr size_t kSourceTailSize = ShuffleHashInput::kSourceTailSize;
// How many rounds ahead of the chain the first query hashes each pivot: one round's digest is
// enough time for it.
constexpr uint32_t kPivotLead = 2;

// The tails of the round digests, round r's at r.
constexpr std::array<uint8_t, 256> kRoundBytes = [] {
  std::array<uint8_t, 256> bytes{};
  for (size_t r = 0; r < bytes.size(); ++r) bytes[r] = static_cast<uint8_t>(r);
  return bytes;
}();

// The largest power-of-two capacity whose table, while it grows from half that size, fits in
// `max_bytes`.
size_t capacity_for(size_t max_bytes, size_t slot_size, size_t min_capacity) {
  size_t capacity = min_capacity;
  while ((capacity * 2) * slot_size * 3 / 2 <= max_bytes) capacity *= 2;
  return capacity;
}

// How many rounds past the first a query without the cache hashes ahead in one call: as deep as
// the kernel's lanes hold the 2^(depth + 1) - 1 positions of the tree.
uint32_t speculation_depth_for(size_t lanes) {
  uint32_t depth = 0;
  while ((size_t{4} << depth) - 1 <= lanes && (size_t{4} << depth) - 1 <= IndexShuffler::kMaxSpeculation) ++depth;
  return depth;
}

sha256::PrefixState prefix_of(const uint8_t seed[kSeedSize]) {
  sha256::PrefixState prefix;
  sha256::prepare_prefix(prefix, seed);
  return prefix;
}

// The key is the round byte over the 24-bit block, as source_key makes it.
void source_tail(uint32_t key, uint8_t tail[kSourceTailSize]) {
  ShuffleHashInput::write_source_tail(tail, static_cast<uint8_t>(key >> 24), key & 0xFFFFFFu);
}

}  // namespace

template <class Slot>
IndexShuffler::Table<Slot>::Table(size_t max_bytes, size_t min_capacity) noexcept
    : min_capacity_(min_capacity), max_capacity_(capacity_for(max_bytes, sizeof(Slot), min_capacity)) {}

template <class Slot>
IndexShuffler::Table<Slot>::~Table() {
  std::free(slots_);
}

template <class Slot>
Slot* IndexShuffler::Table<Slot>::find(uint32_t key) const noexcept {
  if (slots_ == nullptr) return nullptr;
  const uint32_t stored = ~key;
  const size_t mask = capacity_ - 1;
  for (size_t i = home(key);; i = (i + 1) & mask) {
    Slot* slot = &slots_[i];
    if (slot->inverted_key == stored) return slot;
    if (slot->inverted_key == 0) return nullptr;
  }
}

template <class Slot>
void IndexShuffler::Table<Slot>::release() noexcept {
  std::free(slots_);
  slots_ = nullptr;
  capacity_ = count_ = 0;
  shift_ = 64;
}

template <class Slot>
bool IndexShuffler::Table<Slot>::grow() noexcept {
  if (capacity_ >= max_capacity_) {
    // At the cap: start again empty rather than keep whatever came first.
    std::memset(static_cast<void*>(slots_), 0, capacity_ * sizeof(Slot));
    count_ = 0;
    return true;
  }
  const size_t capacity = capacity_ == 0 ? min_capacity_ : capacity_ * 2;
  // Zeroed memory is an empty table; a failed allocation only means fewer digests are kept.
  auto* slots = static_cast<Slot*>(std::calloc(capacity, sizeof(Slot)));
  if (slots == nullptr) return false;
  Slot* old = slots_;
  const size_t old_capacity = capacity_;
  slots_ = slots;
  capacity_ = capacity;
  shift_ = 64 - static_cast<unsigned>(std::countr_zero(capacity));
  const size_t mask = capacity - 1;
  for (size_t k = 0; k < old_capacity; ++k) {
    if (old[k].inverted_key == 0) continue;
    size_t i = home(~old[k].inverted_key);
    while (slots_[i].inverted_key != 0) i = (i + 1) & mask;
    slots_[i] = old[k];
  }
  std::free(old);
  return true;
}

template <class Slot>
Slot* IndexShuffler::Table<Slot>::insert(uint32_t key) noexcept {
  if (key == 0xFFFFFFFFu) return nullptr;
  // Linear probing stays short up to three quarters full.
  if (slots_ == nullptr || (count_ + 1) * 4 > capacity_ * 3) {
    if (!grow()) return nullptr;
  }
  const size_t mask = capacity_ - 1;
  size_t i = home(key);
  while (slots_[i].inverted_key != 0) i = (i + 1) & mask;
  ++count_;
  slots_[i].inverted_key = ~key;
  return &slots_[i];
}

template <class Slot>
void IndexShuffler::Table<Slot>::prefetch(uint32_t key) const noexcept {
#if defined(__GNUC__) || defined(__clang__)
  if (slots_ != nullptr) vshuffle::prefetch(&slots_[home(key)]);
#else
  (void)key;
#endif
}

IndexShuffler::IndexShuffler(const uint8_t seed[kSeedSize], uint32_t index_count, uint32_t round_count,
                             const sha256::Kernel& kernel, size_t cache_bytes)
    : prefix_(prefix_of(seed)),
      kernel_(&kernel),
      hash_source_(kernel, prefix_, kSourceTailSize),
      index_count_(index_count),
      round_count_(round_count),
      cache_sources_after_(index_count == 0 ? 1 : (index_count - 1) / kPositionsPerBlock + 1),
      speculation_depth_(speculation_depth_for(kernel.free_lanes)),
      sources_(cache_bytes / 3 * 2, kMinSourceCapacity),
      answers_(cache_bytes / 3, kMinAnswerCapacity),
      dense_limit_bytes_(cache_bytes / 3) {}

IndexShuffler::~IndexShuffler() { std::free(dense_answers_); }

void IndexShuffler::remember(uint32_t index, uint32_t answer) noexcept {
  if (dense_answers_ != nullptr) {
    dense_answers_[index] = answer + 1;
    ++dense_count_;
    return;
  }
  // A table slot costs about 11 bytes with its share of empty ones, a dense entry 4 bytes for every
  // index, asked or not: past a quarter of all indices the dense form is the smaller.
  const size_t dense_bytes = size_t{index_count_} * 4;
  if (answers_.size() >= index_count_ / 4 && dense_bytes <= dense_limit_bytes_) {
    if (auto* dense = static_cast<uint32_t*>(std::calloc(index_count_, sizeof(uint32_t)))) {
      answers_.for_each([dense](uint32_t key, const AnswerSlot& slot) { dense[key] = slot.answer + 1; });
      dense_count_ = answers_.size();
      answers_.release();
      dense_answers_ = dense;
      dense_answers_[index] = answer + 1;
      ++dense_count_;
      return;
    }
  }
  if (AnswerSlot* slot = answers_.insert(index)) slot->answer = answer;
}

void IndexShuffler::fill_pivots(uint32_t first, uint32_t count) noexcept {
  Digest digests[256];
  kernel_->hash_prefixed(prefix_, kRoundBytes.data() + first, 1, count, digests[0].data());
  for (uint32_t r = 0; r < count; ++r)
    pivots_[first + r] = static_cast<uint32_t>(pivot_from_digest(digests[r].data(), index_count_));
}

uint64_t IndexShuffler::flip_of(uint32_t round, uint64_t index) const noexcept {
  const uint64_t n = index_count_;
  const uint64_t pivot = pivots_[round & 0xFFu];
  // (pivot + n - index) mod n without a division; an index at or above n (outside the permutation)
  // takes the general path.
  if (index < n) [[likely]]
    return index <= pivot ? pivot - index : pivot + n - index;
  return (pivot + n - index) % n;
}

void IndexShuffler::hash_source(uint32_t key, uint8_t* out) const noexcept {
  uint8_t tail[kSourceTailSize];
  source_tail(key, tail);
  hash_source_.one(tail, out);
}

const uint8_t* IndexShuffler::source_digest(uint32_t key, uint8_t* scratch) noexcept {
  if (const SourceSlot* hit = sources_.find(key)) return hit->digest;
  SourceSlot* slot = sources_.insert(key);
  uint8_t* out = slot != nullptr ? slot->digest : scratch;
  hash_source(key, out);
  return out;
}

uint64_t IndexShuffler::cached_rounds(uint64_t current) noexcept {
  uint8_t scratch[sha256::kDigestSize];
  for (uint32_t r = 0; r < round_count_; ++r) {
    const uint64_t flip = flip_of(r, current);
    const uint64_t position = std::max(current, flip);
    // Each round's lookup depends on the previous round's bit; loading the slots both outcomes
    // would read next overlaps the misses of a table too large for the caches.
    if (r + 1 < round_count_) {
      sources_.prefetch(source_key(r + 1, std::max(current, flip_of(r + 1, current))));
      sources_.prefetch(source_key(r + 1, std::max(flip, flip_of(r + 1, flip))));
    }
    const uint8_t* source = source_digest(source_key(r, position), scratch);
    if (source_bit(source, position)) current = flip;
  }
  return current;
}

uint64_t IndexShuffler::first_hashed_rounds(uint64_t current) noexcept {
  const uint32_t distinct = std::min<uint32_t>(round_count_, 256);
  fill_pivots(0, std::min(distinct, kPivotLead));
  uint8_t tail[kSourceTailSize];
  uint8_t digest[sha256::kDigestSize];
  for (uint32_t r = 0; r < round_count_; ++r) {
    // Hashed here, a pivot does not wait on the chain, so it runs in the time the chain's digest
    // leaves idle: in one batch before it, the 90 pivots of mainnet cost a third of the chain.
    if (r + kPivotLead < distinct) fill_pivots(r + kPivotLead, 1);
    const uint64_t flip = flip_of(r, current);
    const uint64_t position = std::max(current, flip);
    source_tail(source_key(r, position), tail);
    hash_source_.one(tail, digest);
    if (source_bit(digest, position)) current = flip;
  }
  pivot_count_ = distinct;
  return current;
}

uint64_t IndexShuffler::hashed_rounds(uint64_t current) const noexcept {
  uint8_t tails[kMaxSpeculation * kSourceTailSize];
  uint8_t digests[kMaxSpeculation * sha256::kDigestSize];
  if (speculation_depth_ == 0) {
    for (uint32_t r = 0; r < round_count_; ++r) {
      const uint64_t flip = flip_of(r, current);
      const uint64_t position = std::max(current, flip);
      source_tail(source_key(r, position), tails);
      hash_source_.one(tails, digests);
      if (source_bit(digests, position)) current = flip;
    }
    return current;
  }
  // A step takes rounds r to r + depth in one kernel call: every position the index can be at in
  // them, two for round r + 1, four for r + 2, and so on, laid out as a tree (node i's children are
  // 2i + 1, where round r + j left it, and 2i + 2, where it moved).
  uint64_t at[kMaxSpeculation], flip[kMaxSpeculation], position[kMaxSpeculation];
  for (uint32_t r = 0; r < round_count_;) {
    const uint32_t depth = std::min(speculation_depth_, round_count_ - 1 - r);
    at[0] = current;
    size_t node = 0;
    for (uint32_t j = 0; j <= depth; ++j) {
      for (const size_t level_end = 2 * node + 1; node < level_end; ++node) {
        flip[node] = flip_of(r + j, at[node]);
        position[node] = std::max(at[node], flip[node]);
        source_tail(source_key(r + j, position[node]), tails + node * kSourceTailSize);
        if (j < depth) {
          at[2 * node + 1] = at[node];
          at[2 * node + 2] = flip[node];
        }
      }
    }
    hash_source_(tails, node, digests);
    size_t i = 0;
    for (uint32_t j = 0; j <= depth; ++j) {
      const unsigned moved = source_bit(digests + i * sha256::kDigestSize, position[i]);
      current = moved ? flip[i] : at[i];
      i = 2 * i + 1 + moved;
    }
    r += depth + 1;
  }
  return current;
}

uint32_t IndexShuffler::get(uint32_t index) {
  if (round_count_ == 0) return index;
  const bool remembered = index < index_count_;
  const bool first = pivot_count_ == 0;
  if (remembered && !first) {
    if (dense_answers_ != nullptr) {
      if (dense_answers_[index] != 0) return dense_answers_[index] - 1;
    } else if (const AnswerSlot* hit = answers_.find(index)) {
      return hit->answer;
    }
  }
  if (!cache_sources_) cache_sources_ = ++hashed_queries_ >= cache_sources_after_;
  uint64_t answer;
  if (first && !cache_sources_ && speculation_depth_ == 0) {
    answer = first_hashed_rounds(index);
  } else {
    if (first) {
      pivot_count_ = std::min<uint32_t>(round_count_, 256);
      fill_pivots(0, pivot_count_);
    }
    answer = cache_sources_ ? cached_rounds(index) : hashed_rounds(index);
  }
  if (remembered) remember(index, static_cast<uint32_t>(answer));
  return static_cast<uint32_t>(answer);
}

}  // namespace vshuffle

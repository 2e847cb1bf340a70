#include "core/shuffle_list.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <new>

#include "core/shuffle_hash.h"
#include "platform/thread_setting.h"
#include "platform/threads.h"

namespace vshuffle {

namespace {

// The source digests of one half's j-range are hashed in chunks of this many blocks into a scratch
// area on the stack, laid end to end so the walk reads its decision bits as one bit string.
constexpr size_t kChunkBlocks = 128;
constexpr size_t kSourceTailSize = ShuffleHashInput::kSourceTailSize;
// A vector walk may read a few bytes past the last bit it uses.
constexpr size_t kBitsPadding = 16;

struct RoundContext {
  const sha256::PrefixHasher& sources;  // prepared once per shuffle for the source digests
  const Backend& backend;
  uint8_t round;
};

uint8_t round_of(uint32_t step, uint32_t rounds, bool forwards) noexcept {
  return static_cast<uint8_t>(forwards ? step : rounds - 1 - step);
}

// The pivot of each round byte of a shuffle, hashed as one batch instead of one latency-bound digest
// a round. Rounds r and r + 256 share a round byte, so there are at most 256.
void hash_pivots(const sha256::PrefixState& prefix, const Backend& backend, size_t n, uint32_t rounds,
                 uint32_t pivots[256]) noexcept {
  const sha256::PrefixHasher hash_round(*backend.sha, prefix, ShuffleHashInput::kRoundTailSize);
  const uint32_t distinct = std::min<uint32_t>(rounds, 256);
  constexpr uint32_t kChunk = 64;
  for (uint32_t first = 0; first < distinct; first += kChunk) {
    const uint32_t count = std::min(kChunk, distinct - first);
    uint8_t round_bytes[kChunk];
    uint8_t digests[kChunk * sha256::kDigestSize];
    for (uint32_t i = 0; i < count; ++i) round_bytes[i] = static_cast<uint8_t>(first + i);
    hash_round(round_bytes, count, digests);
    for (uint32_t i = 0; i < count; ++i)
      pivots[first + i] = static_cast<uint32_t>(pivot_from_digest(digests + i * sha256::kDigestSize, n));
  }
}

// What every round of one shuffle on one thread needs before it walks: the kernel prepared for
// source digests, and the pivots.
struct ShuffleSetup {
  ShuffleSetup(const sha256::PrefixState& prefix, const Backend& backend, size_t n, uint32_t rounds) noexcept
      : sources(*backend.sha, prefix, ShuffleHashInput::kSourceTailSize) {
    hash_pivots(prefix, backend, n, rounds, pivots);
  }

  sha256::PrefixHasher sources;
  uint32_t pivots[256];  // by round byte
};

// The blocks whose digests decide a half's swaps: the one holding its lowest j up to the one
// holding its highest.
struct HalfBlocks {
  size_t first;
  size_t count;
};

HalfBlocks half_blocks(size_t hi, size_t pairs) noexcept {
  if (pairs == 0) return {0, 0};
  const size_t first = (hi - pairs + 1) / kPositionsPerBlock;
  return {first, hi / kPositionsPerBlock - first + 1};
}

// Digests of blocks first_block .. first_block + count - 1, end to end, with the padding a vector
// walk reads past them.
void hash_blocks(const RoundContext& ctx, size_t first_block, size_t count, uint8_t* out) noexcept {
  uint8_t tails[kChunkBlocks * kSourceTailSize];
  for (size_t done = 0; done < count; done += kChunkBlocks) {
    const size_t chunk = std::min(kChunkBlocks, count - done);
    for (size_t b = 0; b < chunk; ++b) {
      ShuffleHashInput::write_source_tail(tails + b * kSourceTailSize, ctx.round,
                                          static_cast<uint32_t>(first_block + done + b));
    }
    ctx.sources(tails, chunk, out + done * sha256::kDigestSize);
  }
  // What a vector walk reads past the last digest never decides a swap, but it must be defined.
  std::memset(out + count * sha256::kDigestSize, 0, kBitsPadding);
}

// Swaps list[lo + k] and list[hi - k] for k < pairs where the decision bit of position hi - k is 1.
// `hashed` holds the half's digests from its first block up, with padding, where they were hashed
// already; otherwise it hashes them in chunks from the top down.
void walk_half(uint32_t* list, size_t lo, size_t hi, size_t pairs, const RoundContext& ctx,
               const uint8_t* hashed) noexcept {
  if (pairs == 0) return;
  alignas(64) uint8_t bits[kChunkBlocks * sha256::kDigestSize + kBitsPadding];
  const size_t lowest_j = hi - pairs + 1;
  const size_t lowest_block = lowest_j / kPositionsPerBlock;
  size_t done = 0;
  while (done < pairs) {
    const size_t top_j = hi - done;
    const size_t top_block = top_j / kPositionsPerBlock;
    const size_t first_block =
        top_block + 1 >= lowest_block + kChunkBlocks ? top_block + 1 - kChunkBlocks : lowest_block;
    const uint8_t* chunk_bits = bits;
    if (hashed != nullptr)
      chunk_bits = hashed + (first_block - lowest_block) * sha256::kDigestSize;
    else
      hash_blocks(ctx, first_block, top_block - first_block + 1, bits);
    const size_t bit_base = first_block * kPositionsPerBlock;
    const size_t bottom_j = std::max(bit_base, lowest_j);
    const size_t count = top_j - bottom_j + 1;
    ctx.backend.walk->walk(list, lo + done, top_j, count, chunk_bits, bit_base);
    done += count;
  }
}

void run_rounds(std::span<uint32_t> list, const ShuffleSetup& setup, uint32_t rounds, bool forwards,
                const Backend& backend) noexcept {
  const size_t n = list.size();
  for (uint32_t step = 0; step < rounds; ++step) {
    const RoundContext ctx{setup.sources, backend, round_of(step, rounds, forwards)};
    const size_t pivot = setup.pivots[ctx.round];
    const size_t first_pairs = (pivot + 1) / 2;
    const size_t second_pairs = (n - 1 - pivot) / 2;
    const HalfBlocks first = half_blocks(pivot, first_pairs);
    const HalfBlocks second = half_blocks(n - 1, second_pairs);
    const uint8_t* hashed = nullptr;
    const uint8_t* second_hashed = nullptr;
    // A short round's two halves take one kernel call between them, their digests end to end: what
    // the first half's walk reads past its own is the second's, defined and deciding nothing.
    alignas(64) uint8_t both[kChunkBlocks * sha256::kDigestSize + kBitsPadding];
    if (first.count + second.count <= kChunkBlocks) {
      uint8_t tails[kChunkBlocks * kSourceTailSize];
      for (size_t b = 0; b < first.count + second.count; ++b) {
        const size_t block = b < first.count ? first.first + b : second.first + (b - first.count);
        ShuffleHashInput::write_source_tail(tails + b * kSourceTailSize, ctx.round, static_cast<uint32_t>(block));
      }
      ctx.sources(tails, first.count + second.count, both);
      std::memset(both + (first.count + second.count) * sha256::kDigestSize, 0, kBitsPadding);
      hashed = both;
      second_hashed = both + first.count * sha256::kDigestSize;
    }
    // Pairs mirrored around the pivot, then those mirrored around pivot + n.
    walk_half(list.data(), 0, pivot, first_pairs, ctx, hashed);
    walk_half(list.data(), pivot + 1, n - 1, second_pairs, ctx, second_hashed);
  }
}

// ---- Shared shuffles ------------------------------------------------------------------------------
//
// Within a round the pairs (i, flip(i)) are disjoint and every digest depends only on the seed, the
// round and the block, so a round's walk splits into pieces that threads walk at once, each hashing
// the digests of its own blocks; the next round starts when every piece of this one is done. A
// piece is a run of whole blocks of one half, counted from the half's top block down.
//
// The calling thread claims pieces like any helper, so a round never waits for a helper to take
// one. It waits only for pieces a helper is walking, and while it waits it hashes the digests of
// the next rounds ahead, into a ring of slots that follows the rounds, which it would otherwise hash
// itself later: a helper that the system stops in the middle of a piece costs the caller the
// walk it would have done, not the wait. Helpers take to hashing ahead too when a round has no
// pieces left to take. A helper that was stopped in the middle of a piece (it took far longer than
// pieces do) walks no more pieces in this shuffle and only hashes ahead, so a busy core holds up a
// round at most once per helper.
//
// Digests hashed ahead are read only once their piece is seen complete. A piece that a thread is
// still hashing when its round gets to it is hashed again by its walker rather than waited for;
// its slot is not handed to a later round until that thread is out of it.
//
// Phases run in order: 0 copies the source into the list (where there is one), 1 + s walks step s.

constexpr size_t kMaxClaimPieces = 16;
// The most blocks a walker hashes in one batch for itself.
constexpr size_t kRunBlocks = 2 * kChunkBlocks;
constexpr size_t kCopyShareBytes = size_t{1} << 19;
// The ring of digests hashed ahead, at most this large: some two dozen rounds at 2^20 indices.
constexpr size_t kRingBytes = size_t{2} << 20;
constexpr uint32_t kNoStep = UINT32_MAX;
// A claim that took this many times as long per pair as the fastest claims so far, and this much
// more, was interrupted by the system for longer than a round takes: short interruptions cost the
// others less than the helper's work brings.
constexpr uint64_t kLateFactor = 8;
constexpr uint64_t kLateSlackNs = 500'000;
// Claims this short say little about the speed of a walk.
constexpr size_t kTimedPairs = 1024;

// Below kHashAheadFrom a thread costs more than it saves: waking a parked helper takes tens of
// microseconds, and the rounds of a short list are over in a few. Up to kWalkersFrom the list fits
// a core's cache or nearly, and walking it on several cores loses more to its lines moving between
// them than the cores bring; a shuffle of few rounds is over before helpers that walk pay for the
// start. There one helper only hashes ahead, and the caller walks. From there on helpers walk too,
// one per six million element-rounds (about half a millisecond of work) up to the setting.
// Measured side by side with the previous build, which hashed ahead on one thread from 2^18 up.
constexpr size_t kHashAheadFrom = size_t{1} << 18;
constexpr size_t kWalkersFrom = size_t{3} << 18;
constexpr uint64_t kWorkPerHelper = uint64_t{3} << 21;

bool helpers_walk(size_t n, uint32_t rounds) noexcept {
  return n >= kWalkersFrom && uint64_t{n} * rounds >= 2 * kWorkPerHelper;
}

using Clock = std::chrono::steady_clock;

uint64_t now_ns() noexcept {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count());
}

// Shuffles that may share their rounds, running now in this process; a call that shares only while
// alone looks at it.
std::atomic<uint32_t> g_shared_running{0};

struct RunningShuffle {
  RunningShuffle() noexcept : alone(g_shared_running.fetch_add(1, std::memory_order_relaxed) == 0) {}
  ~RunningShuffle() { g_shared_running.fetch_sub(1, std::memory_order_relaxed); }
  const bool alone;
};

struct HalfPlan {
  size_t lo = 0;
  size_t hi = 0;
  size_t pairs = 0;
  size_t top_block = 0;
  size_t lowest_block = 0;
  uint32_t pieces = 0;
};

struct StepPlan {
  HalfPlan halves[2];
  uint32_t pieces = 0;
  // Index of its first piece among all steps' pieces, in order.
  uint32_t first_piece = 0;
  uint8_t round = 0;
};

struct alignas(64) Phase {
  std::atomic<uint32_t> claimed{0};
  std::atomic<uint32_t> done{0};
  uint32_t units = 0;
};

// A slot of the ring: the step whose digests it holds, and how many threads are writing into it.
struct alignas(64) RingSlot {
  std::atomic<uint32_t> step{kNoStep};
  std::atomic<uint32_t> writers{0};
};

// The state of a piece in the ring, tagged with its step, so that a thread that took a piece of a
// step whose slot has moved on finds it is not its own any more.
enum PieceState : uint32_t { kFree, kHashing, kReady, kTaken };
constexpr uint32_t tagged(uint32_t step, PieceState state) noexcept { return step << 2 | state; }

class SharedShuffle {
 public:
  // `walkers`: helpers walk pieces as well as hash them ahead; without, the caller walks alone, in
  // pieces as long as its own chunks.
  SharedShuffle(const uint32_t* source, std::span<uint32_t> list, const uint8_t seed[32], uint32_t rounds,
                bool forwards, const Backend& backend, const Sharing& sharing, bool walkers) noexcept
      : walkers_(walkers),
        list_(list.data()),
        n_(list.size()),
        rounds_(rounds),
        backend_(backend),
        sharing_(sharing),
        prefix_(prefix_of(seed)),
        sources_(*backend.sha, prefix_, kSourceTailSize),
        copy_(list.data(), source, source == nullptr ? 0 : list.size_bytes(), kCopyShareBytes) {
    steps_.reset(new (std::nothrow) StepPlan[rounds]);
    phases_.reset(new (std::nothrow) Phase[1 + size_t{rounds}]);
    planned_ = steps_ && phases_ && plan(forwards);
    for (bool& late : late_helpers_) late = sharing.helpers_always_late || !walkers;
  }

  // False when there was no memory for the plan, or its pieces would not fit their counters: the
  // caller then shuffles alone.
  bool planned() const noexcept { return planned_; }

  // Without memory for the ring the shuffle goes on without one: every walker hashes its own.
  void take_ring() noexcept {
    const size_t per_slot = slot_pieces_ * (piece_stride_ + sizeof(uint32_t)) + sizeof(RingSlot);
    slots_ = static_cast<uint32_t>(std::min<size_t>(rounds_, (kRingBytes - 64) / per_slot));
    if (sharing_.ring_rounds != 0) slots_ = std::min(slots_, sharing_.ring_rounds);
    if (slots_ < 2) {
      slots_ = 0;
      return;
    }
    const size_t digest_bytes = slots_ * slot_pieces_ * piece_stride_;
    auto memory = OwnedBuffer<uint8_t>::for_fill(slots_ * per_slot + 64, "digests hashed ahead");
    if (!memory) {
      slots_ = 0;
      return;
    }
    ring_memory_ = std::move(memory).value();
    digests_ = ring_memory_.data();
    states_ = reinterpret_cast<std::atomic<uint32_t>*>(digests_ + digest_bytes);
    const uintptr_t after = reinterpret_cast<uintptr_t>(states_ + slots_ * slot_pieces_);
    ring_ = reinterpret_cast<RingSlot*>((after + 63) & ~uintptr_t{63});
    for (uint32_t k = 0; k < slots_; ++k) {
      new (&ring_[k]) RingSlot;
      map_slot(k, k);
    }
    ring_end_.store(slots_, std::memory_order_relaxed);
  }

  // Before the crew starts: helpers read both.
  void set_crew(platform::Crew& crew, size_t helpers) noexcept {
    crew_ = &crew;
    participants_ = 1 + helpers;
  }

  void run_caller() noexcept {
    unsigned idle = 0;
    for (;;) {
      const uint32_t p = open_.load(std::memory_order_acquire);
      if (p >= phase_count_) break;
      if (work_in(p, kCaller) || hash_ahead()) {
        idle = 0;
        continue;
      }
      // Only pieces under way on helpers are left in this phase, and every digest the ring has room
      // for is hashed. They take microseconds, unless their helper is waiting for this very CPU.
      if (++idle < 1024) {
        platform::spin_pause();
      } else {
        platform::yield_thread();
      }
    }
    finished_.store(true, std::memory_order_relaxed);
  }

  bool helper_stint(size_t helper) noexcept {
    for (;;) {
      if (finished_.load(std::memory_order_relaxed)) return false;
      if (sharing_.only_when_alone && g_shared_running.load(std::memory_order_relaxed) > 1) return false;
      const uint32_t p = open_.load(std::memory_order_acquire);
      if (p >= phase_count_) return false;
      // While the caller copies the list into memory that is already backed, which memory bounds,
      // the hashing of the first rounds runs beside it at no cost to it; fresh memory faults page
      // by page, which threads do in parallel, so there helpers copy first.
      if (p == kCopyPhase && !copy_.fresh() && hash_ahead()) continue;
      if (!late_helpers_[helper] && work_in(p, static_cast<int>(helper))) continue;
      if (hash_ahead()) continue;
      // Until a round ends and the ring moves on.
      return true;
    }
  }

  static bool helper_entry(void* self, size_t helper) noexcept {
    return static_cast<SharedShuffle*>(self)->helper_stint(helper);
  }

 private:
  static constexpr uint32_t kCopyPhase = 0;
  static constexpr int kCaller = -1;

  static sha256::PrefixState prefix_of(const uint8_t seed[32]) noexcept {
    sha256::PrefixState prefix;
    sha256::prepare_prefix(prefix, seed);
    return prefix;
  }

  bool plan(bool forwards) noexcept {
    // The pivots first, all in one batch: every piece needs its round's.
    uint32_t pivots[256];
    hash_pivots(prefix_, backend_, n_, rounds_, pivots);
    // Pieces of a few blocks on short lists, so that every thread has some in each round.
    const size_t blocks_per_round = n_ / (2 * kPositionsPerBlock) + 2;
    piece_blocks_ = walkers_ ? std::clamp<size_t>(blocks_per_round / 32, 2, 16) : kChunkBlocks;
    piece_stride_ = (piece_blocks_ * sha256::kDigestSize + kBitsPadding + 63) & ~size_t{63};
    uint64_t pieces = 0;
    for (uint32_t s = 0; s < rounds_; ++s) {
      StepPlan& step = steps_[s];
      step.round = round_of(s, rounds_, forwards);
      const size_t pivot = pivots[step.round];
      // Pairs mirrored around the pivot, then those mirrored around pivot + n.
      plan_half(step.halves[0], 0, pivot, (pivot + 1) / 2);
      plan_half(step.halves[1], pivot + 1, n_ - 1, (n_ - 1 - pivot) / 2);
      step.pieces = step.halves[0].pieces + step.halves[1].pieces;
      step.first_piece = static_cast<uint32_t>(pieces);
      pieces += step.pieces;
      // Pieces are numbered across all steps in 32 bits.
      if (pieces >= UINT32_MAX) return false;
      slot_pieces_ = std::max(slot_pieces_, step.pieces);
      phases_[1 + s].units = step.pieces;
    }
    total_pieces_ = static_cast<uint32_t>(pieces);
    phases_[kCopyPhase].units = static_cast<uint32_t>(copy_.shares());
    phase_count_ = 1 + rounds_;
    open_.store(next_with_work(kCopyPhase), std::memory_order_relaxed);
    return true;
  }

  void plan_half(HalfPlan& half, size_t lo, size_t hi, size_t pairs) const noexcept {
    half.lo = lo;
    half.hi = hi;
    half.pairs = pairs;
    if (pairs == 0) return;
    half.top_block = hi / kPositionsPerBlock;
    half.lowest_block = (hi - pairs + 1) / kPositionsPerBlock;
    half.pieces = static_cast<uint32_t>((half.top_block - half.lowest_block + piece_blocks_) / piece_blocks_);
  }

  // The first phase from p on with anything to do: a round whose pivot leaves every element of a
  // two-element list in place has no pairs at all.
  uint32_t next_with_work(uint32_t p) const noexcept {
    while (p < phase_count_ && phases_[p].units == 0) ++p;
    return p;
  }

  // Takes and does some of phase p's work for the caller or a helper (its index in the pool);
  // false when none is left to take.
  bool work_in(uint32_t p, int helper) noexcept {
    if (p == kCopyPhase) {
      if (phases_[p].claimed.load(std::memory_order_relaxed) >= phases_[p].units) return false;
      const uint32_t share = phases_[p].claimed.fetch_add(1, std::memory_order_relaxed);
      if (share >= phases_[p].units) return false;
      copy_.fill_share(share);
      complete(p, 1);
      return true;
    }
    uint32_t first = 0, count = 0;
    if (!claim_pieces(p, first, count)) return false;
    const uint64_t start = now_ns();
    const size_t pairs = walk_pieces(p - 1, first, count);
    note_time(now_ns() - start, pairs, helper);
    complete(p, count);
    return true;
  }

  // A share of what is left, smaller as the round ends so that threads finish it together, and
  // within one half.
  bool claim_pieces(uint32_t p, uint32_t& first, uint32_t& count) noexcept {
    Phase& phase = phases_[p];
    const StepPlan& step = steps_[p - 1];
    uint32_t claimed = phase.claimed.load(std::memory_order_relaxed);
    for (;;) {
      if (claimed >= phase.units) return false;
      const uint32_t half_end = claimed < step.halves[0].pieces ? step.halves[0].pieces : phase.units;
      const size_t share = (phase.units - claimed) / (2 * participants_);
      const auto take =
          static_cast<uint32_t>(std::min<size_t>(std::clamp<size_t>(share, 1, kMaxClaimPieces), half_end - claimed));
      if (phase.claimed.compare_exchange_weak(claimed, claimed + take, std::memory_order_relaxed)) {
        first = claimed;
        count = take;
        return true;
      }
    }
  }

  void complete(uint32_t p, uint32_t units) noexcept {
    if (phases_[p].done.fetch_add(units, std::memory_order_acq_rel) + units != phases_[p].units) return;
    open_.store(next_with_work(p + 1), std::memory_order_release);
    if (p != kCopyPhase) move_ring_on(p - 1);
    crew_->post();
  }

  // Step s is walked: its slot goes to the step the ring has no room for yet, unless a thread is
  // still writing into it, and then that step goes without. Steps end in order, one thread each.
  void move_ring_on(uint32_t s) noexcept {
    const uint32_t next = s + slots_;
    if (slots_ == 0 || next >= rounds_) return;
    RingSlot& slot = ring_[s % slots_];
    slot.step.store(kNoStep, std::memory_order_seq_cst);
    // A writer that came in after this sees the slot is not its step's any more, and leaves.
    if (slot.writers.load(std::memory_order_seq_cst) == 0) map_slot(s % slots_, next);
    ring_end_.store(next + 1, std::memory_order_release);
  }

  void map_slot(uint32_t k, uint32_t step) noexcept {
    std::atomic<uint32_t>* states = states_ + k * slot_pieces_;
    for (uint32_t q = 0; q < slot_pieces_; ++q) states[q].store(tagged(step, kFree), std::memory_order_relaxed);
    ring_[k].step.store(step, std::memory_order_release);
  }

  // A thread whose claim took far longer than the fastest claims was stopped by the system in the
  // middle of it; a helper that was stops walking, since the rounds wait for its pieces.
  void note_time(uint64_t elapsed, size_t pairs, int helper) noexcept {
    if (pairs < kTimedPairs) return;
    // Nanoseconds per kTimedPairs pairs.
    const uint64_t per = elapsed * kTimedPairs / pairs;
    uint64_t best = best_ns_per_kpairs_.load(std::memory_order_relaxed);
    if (helper != kCaller && best != UINT64_MAX && elapsed > kLateFactor * best * pairs / kTimedPairs + kLateSlackNs) {
      late_helpers_[helper] = true;
    }
    while (per < best && !best_ns_per_kpairs_.compare_exchange_weak(best, per, std::memory_order_relaxed)) {
    }
  }

  struct PieceRange {
    size_t first_block;
    size_t blocks;
    size_t top_j;
    size_t pairs;
    size_t first_i;
  };

  // Pieces [from, to) of a half, counted from its top block down.
  PieceRange piece_range(const HalfPlan& half, size_t from, size_t to) const noexcept {
    const size_t top = half.top_block - from * piece_blocks_;
    const size_t below = to * piece_blocks_ - 1;
    const size_t bottom = below > half.top_block - half.lowest_block ? half.lowest_block : half.top_block - below;
    const size_t top_j = std::min(half.hi, top * kPositionsPerBlock + kPositionsPerBlock - 1);
    const size_t bottom_j = std::max(half.hi - half.pairs + 1, bottom * kPositionsPerBlock);
    return {bottom, top - bottom + 1, top_j, top_j - bottom_j + 1, half.lo + (half.hi - top_j)};
  }

  // Piece `piece` of a step, counted over both halves.
  PieceRange step_piece(const StepPlan& step, uint32_t piece, uint32_t count) const noexcept {
    const bool second = piece >= step.halves[0].pieces;
    const uint32_t from = piece - (second ? step.halves[0].pieces : 0);
    return piece_range(step.halves[second ? 1 : 0], from, from + count);
  }

  void walk_range(const PieceRange& range, const uint8_t* bits) noexcept {
    backend_.walk->walk(list_, range.first_i, range.top_j, range.pairs, bits, range.first_block * kPositionsPerBlock);
  }

  // The digests of a piece hashed ahead, or null: the ring holds other steps, or the piece is not
  // hashed yet (and now no other thread will start on it).
  const uint8_t* hashed_ahead(uint32_t s, uint32_t piece) noexcept {
    if (slots_ == 0) return nullptr;
    const uint32_t k = s % slots_;
    if (ring_[k].step.load(std::memory_order_acquire) != s) return nullptr;
    std::atomic<uint32_t>& state = states_[k * slot_pieces_ + piece];
    uint32_t seen = state.load(std::memory_order_acquire);
    if (seen == tagged(s, kFree)) state.compare_exchange_strong(seen, tagged(s, kTaken), std::memory_order_acq_rel);
    return seen == tagged(s, kReady) ? digests_ + (k * slot_pieces_ + piece) * piece_stride_ : nullptr;
  }

  // Returns how many pairs it walked.
  size_t walk_pieces(uint32_t s, uint32_t first, uint32_t count) noexcept {
    const StepPlan& step = steps_[s];
    const RoundContext ctx{sources_, backend_, step.round};
    alignas(64) uint8_t bits[kRunBlocks * sha256::kDigestSize + kBitsPadding];
    const auto longest_run = static_cast<uint32_t>(std::max<size_t>(1, kRunBlocks / piece_blocks_));
    size_t pairs = 0;
    // Runs of pieces not hashed ahead are hashed in one batch each.
    for (uint32_t k = 0; k < count;) {
      if (const uint8_t* ready = hashed_ahead(s, first + k)) {
        const PieceRange range = step_piece(step, first + k, 1);
        walk_range(range, ready);
        pairs += range.pairs;
        ++k;
        continue;
      }
      uint32_t run = 1;
      while (k + run < count && run < longest_run && hashed_ahead(s, first + k + run) == nullptr) ++run;
      const PieceRange range = step_piece(step, first + k, run);
      hash_blocks(ctx, range.first_block, range.blocks, bits);
      walk_range(range, bits);
      pairs += range.pairs;
      k += run;
    }
    return pairs;
  }

  // Hashes one piece of a later round into the ring; false when there is none to hash now.
  bool hash_ahead() noexcept {
    if (slots_ == 0) return false;
    uint32_t t = next_ahead_.load(std::memory_order_relaxed);
    uint32_t s = 0;
    for (;;) {
      if (t >= total_pieces_) return false;
      s = step_at(t);
      if (s >= ring_end_.load(std::memory_order_acquire)) return false;
      if (next_ahead_.compare_exchange_weak(t, t + 1, std::memory_order_relaxed)) break;
    }
    // A round under way or done: its walkers hash what they still need.
    if (1 + s <= open_.load(std::memory_order_relaxed)) return true;
    const uint32_t k = s % slots_;
    RingSlot& slot = ring_[k];
    if (slot.step.load(std::memory_order_acquire) != s) return true;
    slot.writers.fetch_add(1, std::memory_order_seq_cst);
    const uint32_t piece = t - steps_[s].first_piece;
    std::atomic<uint32_t>& state = states_[k * slot_pieces_ + piece];
    uint32_t expected = tagged(s, kFree);
    if (slot.step.load(std::memory_order_seq_cst) == s &&
        state.compare_exchange_strong(expected, tagged(s, kHashing), std::memory_order_acq_rel)) {
      const PieceRange range = step_piece(steps_[s], piece, 1);
      hash_blocks(RoundContext{sources_, backend_, steps_[s].round}, range.first_block, range.blocks,
                  digests_ + (k * slot_pieces_ + piece) * piece_stride_);
      state.store(tagged(s, kReady), std::memory_order_release);
    }
    slot.writers.fetch_sub(1, std::memory_order_release);
    return true;
  }

  // The step of piece t among all steps' pieces.
  uint32_t step_at(uint32_t t) const noexcept {
    uint32_t lo = 0, hi = rounds_;
    while (hi - lo > 1) {
      const uint32_t mid = (lo + hi) / 2;
      if (steps_[mid].first_piece <= t)
        lo = mid;
      else
        hi = mid;
    }
    return lo;
  }

  const bool walkers_;
  uint32_t* list_;
  size_t n_;
  uint32_t rounds_;
  const Backend& backend_;
  Sharing sharing_;
  sha256::PrefixState prefix_;
  sha256::PrefixHasher sources_;
  memory::BlockFill copy_;
  platform::Crew* crew_ = nullptr;
  size_t participants_ = 1;
  size_t piece_blocks_ = 16;

  // By step, and by phase: as many as the shuffle has rounds, which selections take up to 65536.
  std::unique_ptr<StepPlan[]> steps_;
  std::unique_ptr<Phase[]> phases_;
  bool planned_ = false;
  uint32_t phase_count_ = 1;
  uint32_t total_pieces_ = 0;
  std::atomic<uint32_t> open_{0};
  std::atomic<bool> finished_{false};
  std::atomic<uint64_t> best_ns_per_kpairs_{UINT64_MAX};
  // Each helper's own: whether it was found late in this shuffle.
  bool late_helpers_[platform::kMaxHelpers];

  // The ring: `slots_` slots of `slot_pieces_` pieces each, slot s % slots_ for step s.
  size_t piece_stride_ = 0;
  uint32_t slot_pieces_ = 1;
  uint32_t slots_ = 0;
  OwnedBuffer<uint8_t> ring_memory_;
  uint8_t* digests_ = nullptr;
  std::atomic<uint32_t>* states_ = nullptr;
  RingSlot* ring_ = nullptr;
  // Steps below this may be in the ring; the next piece to hash ahead, among all steps' pieces.
  std::atomic<uint32_t> ring_end_{0};
  std::atomic<uint32_t> next_ahead_{0};
};

// How a shuffle runs: on the calling thread alone; with one helper that only hashes ahead while the
// caller walks (no wait on a helper, ever, and no list lines moving between cores); or with
// helpers that walk too.
enum class Way : uint8_t { kAlone, kHashAhead, kWalkers };
constexpr size_t kWays = 3;

// Which way pays on this machine as it is now, learnt from the shuffles themselves: for each size
// (by its power of two) and way, the time per element and round of recent shuffles. A shuffle takes
// the fastest way so far, each way being tried once first; one in eight tries another, in turn, so
// that every figure follows the machine. On free cores the helpers that walk win on long lists;
// where the system takes the helpers' CPUs away, or a list's lines cost too much to share, a
// shuffle hashes ahead or stays alone. Only the process's own setting is judged so.
class WayJudge {
 public:
  // Ways from 0 up to `last` are open to the shuffle.
  Way pick(size_t n, Way last) noexcept {
    Figures& f = figures_[bucket(n)];
    const auto count = static_cast<size_t>(last) + 1;
    size_t best = count - 1;
    for (size_t w = count; w-- > 0;) {
      const uint64_t figure = f.ways[w].load(std::memory_order_relaxed);
      if (figure == 0) return static_cast<Way>(w);
      if (figure < f.ways[best].load(std::memory_order_relaxed)) best = w;
    }
    const uint32_t call = f.calls.fetch_add(1, std::memory_order_relaxed);
    if (count > 1 && call % kExploreEvery == kExploreEvery - 1)
      return static_cast<Way>((best + 1 + (call / kExploreEvery) % (count - 1)) % count);
    return static_cast<Way>(best);
  }

  void report(size_t n, uint32_t rounds, Way way, uint64_t took) noexcept {
    // Picoseconds per element-round, in a figure that follows faster shuffles at once and slower
    // ones slowly: what each way does when nothing gets in its way. A shuffle that the system
    // stopped for long, or one shared after many on one thread (its helpers asleep, its caches
    // cold), moves it little; a way that is slower every time moves it all the same.
    const uint64_t per = std::max<uint64_t>(1, took * 1000 / (uint64_t{n} * rounds));
    std::atomic<uint64_t>& figure = figures_[bucket(n)].ways[static_cast<size_t>(way)];
    const uint64_t old = figure.load(std::memory_order_relaxed);
    const uint64_t next = old == 0 ? per : per < old ? (old + per) / 2 : old + (std::min(per, 2 * old) - old) / 8;
    figure.store(next, std::memory_order_relaxed);
  }

 private:
  static constexpr uint32_t kExploreEvery = 8;
  struct Figures {
    std::atomic<uint64_t> ways[kWays]{};
    std::atomic<uint32_t> calls{0};
  };
  static size_t bucket(size_t n) noexcept {
    size_t b = 0;
    while ((n >>= 1) != 0) ++b;
    return b;
  }
  Figures figures_[64];
};

WayJudge g_judge;

// False, having done nothing, when there is no memory to plan the shared shuffle.
bool shuffle_shared(const uint32_t* source, std::span<uint32_t> list, const uint8_t seed[32], uint32_t rounds,
                    bool forwards, const Backend& backend, const Sharing& sharing, size_t helpers,
                    bool walkers) noexcept {
  std::unique_ptr<SharedShuffle> shuffle(
      new (std::nothrow) SharedShuffle(source, list, seed, rounds, forwards, backend, sharing, walkers));
  if (!shuffle || !shuffle->planned()) return false;
  shuffle->take_ring();
  platform::Crew crew;
  shuffle->set_crew(crew, helpers);
  crew.start(helpers, platform::HelperWork{&SharedShuffle::helper_entry, shuffle.get()});
  // Beside other shuffles in flight, helpers that stayed awake would only take CPUs from them.
  if (sharing.only_when_alone) crew.set_linger(false);
  shuffle->run_caller();
  if (g_shared_running.load(std::memory_order_relaxed) > 1) crew.set_linger(false);
  crew.finish();
  return true;
}

// On this thread, but for the copy into fresh memory, whose pages fault one by one: there up to
// `fill_helpers` helpers take shares of it, as the kernel serves faults in parallel.
void shuffle_alone(const uint32_t* source, std::span<uint32_t> list, const uint8_t seed[32], uint32_t rounds,
                   bool forwards, const Backend& backend, size_t fill_helpers = 0) noexcept {
  if (source != nullptr && !list.empty()) {
    constexpr size_t kFillThreads = 4;
    const memory::BlockFill fill(list.data(), source, list.size_bytes(),
                                 std::max(kCopyShareBytes, list.size_bytes() / kFillThreads));
    std::atomic<size_t> next{0};
    auto claim = [&] {
      for (size_t k; (k = next.fetch_add(1, std::memory_order_relaxed)) < fill.shares();) fill.fill_share(k);
    };
    platform::run_with_helpers(fill.fresh() ? std::min(fill_helpers, fill.shares() - 1) : 0, claim, claim);
  }
  if (rounds > 0 && list.size() >= 2) shuffle_in_place(list, seed, rounds, forwards, backend);
}

// The rounds on `list`, after copying `source` into it where there is one.
void shuffle_list_with(const uint32_t* source, std::span<uint32_t> list, const uint8_t seed[32], uint32_t rounds,
                       bool forwards, const Backend& backend, const Sharing& sharing) noexcept {
  const size_t wanted = shuffle_helpers_wanted(list.size(), rounds, sharing);
  if (wanted == 0) return shuffle_alone(source, list, seed, rounds, forwards, backend);
  // Counted while it runs, shared or not, so that calls that share only while alone see it.
  const RunningShuffle running;
  if (sharing.only_when_alone && !running.alone) return shuffle_alone(source, list, seed, rounds, forwards, backend);
  const bool judged = sharing.threads == 0;
  const bool can_walk = sharing.ignore_threshold || helpers_walk(list.size(), rounds);
  const Way last = can_walk ? Way::kWalkers : Way::kHashAhead;
  Way way = judged ? g_judge.pick(list.size(), last) : last;
  const uint64_t start = now_ns();
  const bool walkers = way == Way::kWalkers;
  if (way != Way::kAlone &&
      !shuffle_shared(source, list, seed, rounds, forwards, backend, sharing, walkers ? wanted : 1, walkers))
    way = Way::kAlone;
  if (way == Way::kAlone) shuffle_alone(source, list, seed, rounds, forwards, backend, wanted);
  if (judged) g_judge.report(list.size(), rounds, way, now_ns() - start);
}

}  // namespace

size_t shuffle_helpers_wanted(size_t n, uint32_t rounds, const Sharing& sharing) noexcept {
  if (!platform::kHasThreads || rounds == 0 || n < 2) return 0;
  const size_t threads = sharing.threads != 0 ? sharing.threads : platform::thread_setting();
  const size_t limit = std::min(platform::kMaxHelpers, threads - 1);
  if (limit == 0 || sharing.ignore_threshold) return limit;
  if (n < kHashAheadFrom) return 0;
  if (!helpers_walk(n, static_cast<uint32_t>(rounds))) return 1;
  return static_cast<size_t>(std::min<uint64_t>(limit, uint64_t{n} * rounds / kWorkPerHelper));
}

void shuffle_in_place(std::span<uint32_t> list, const uint8_t seed[32], uint32_t rounds, bool forwards,
                      const Backend& backend) noexcept {
  sha256::PrefixState prefix;
  sha256::prepare_prefix(prefix, seed);
  const ShuffleSetup setup(prefix, backend, list.size(), rounds);
  run_rounds(list, setup, rounds, forwards, backend);
}

void shuffle_into(std::span<const uint32_t> source, std::span<uint32_t> dest, const uint8_t seed[32], uint32_t rounds,
                  bool forwards, const Backend& backend, const Sharing& sharing) noexcept {
  shuffle_list_with(source.data(), dest, seed, rounds, forwards, backend, sharing);
}

Result<OwnedBuffer<uint32_t>> inner_shuffle_list(OwnedBuffer<uint32_t> indices, std::span<const uint8_t> seed,
                                                 int32_t rounds, bool forwards, const Backend& backend,
                                                 const Sharing& sharing) {
  VSHUFFLE_CHECK(check_list_shuffle(indices.size(), seed, rounds));
  if (rounds == 0 || indices.size() < 2) return indices;
  shuffle_list_with(nullptr, indices, seed.data(), static_cast<uint32_t>(rounds), forwards, backend, sharing);
  return indices;
}

Result<OwnedBuffer<uint32_t>> shuffled_copy(std::span<const uint32_t> indices, std::span<const uint8_t> seed,
                                            int32_t rounds, bool forwards, const Backend& backend,
                                            const Sharing& sharing) {
  VSHUFFLE_CHECK(check_list_shuffle(indices.size(), seed, rounds));
  return shuffled_copy_of(indices, seed.data(), static_cast<uint32_t>(rounds), forwards, backend,
                          "a copy of the index list", sharing);
}

Result<OwnedBuffer<uint32_t>> shuffled_copy_of(std::span<const uint32_t> indices, const uint8_t seed[32],
                                               uint32_t rounds, bool forwards, const Backend& backend,
                                               std::string_view what, const Sharing& sharing) {
  if (rounds == 0 || indices.size() < 2) return OwnedBuffer<uint32_t>::copy_of(indices, what);
  VSHUFFLE_TRY(auto copy, OwnedBuffer<uint32_t>::for_fill(indices.size(), what));
  shuffle_into(indices, copy, seed, rounds, forwards, backend, sharing);
  return copy;
}

}  // namespace vshuffle

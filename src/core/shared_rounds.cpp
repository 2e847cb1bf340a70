#include "core/shared_rounds.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <new>

#include "core/owned_buffer.h"
#include "core/shuffle_rounds.h"
#include "platform/clock.h"
#include "platform/threads.h"

namespace vshuffle {

namespace {

using rounds::Half;
using rounds::kBitsPadding;

// The work of a shuffle runs in phases, one after the other: phase 0 copies the source into the
// list (none where there is no source), phase 1 + s walks step s. A phase is cut into units: a
// share of the copy, or a run of `grain` blocks of one half of a round, counted from the half's top
// block down, first half first. A unit's pairs are decided by its own blocks' digests, so no digest
// is hashed twice for two units.
//
// Each walker has a share slot: the phase it is for and the units [begin, end) of it left to walk.
// Its owner claims chunks from the front; a walker whose own share is empty takes the far part of
// the largest share left and makes it its own. A slot not yet set up for the phase at hand is set
// to its walker's default share by whichever thread gets there first, so a helper that has not
// arrived (or that the system stopped) has its share taken all the same.
constexpr unsigned kUnitBits = 23;
constexpr uint64_t kUnitMask = (uint64_t{1} << kUnitBits) - 1;

struct Share {
  uint32_t tag;  // phase + 1; 0 before the first
  uint32_t begin;
  uint32_t end;
};

constexpr uint64_t pack(uint32_t tag, uint32_t begin, uint32_t end) noexcept {
  return uint64_t{tag} << (2 * kUnitBits) | uint64_t{begin} << kUnitBits | end;
}

constexpr Share unpack(uint64_t v) noexcept {
  return {static_cast<uint32_t>(v >> (2 * kUnitBits)), static_cast<uint32_t>(v >> kUnitBits & kUnitMask),
          static_cast<uint32_t>(v & kUnitMask)};
}

// What a walker claims at once: a quarter of its share, from 32 to 128 blocks (8192 to 32768 pairs,
// a few microseconds of work): long enough that claiming and counting cost little beside the walk,
// and that few threads meet on the line of the count; short enough that the shares even out at the
// end of a round. Measured at 2^20 and 2^22 on 4 threads: 16 blocks 0.46x and 0.42x of one thread,
// 32 0.45x and 0.43x, 128 0.43x and 0.37x; on 8 threads at 2^20, 64 blocks 0.32x and 128 0.35x.
constexpr size_t kMinChunkBlocks = 32;
constexpr size_t kChunkBlocks = 128;
// The copy into fresh memory goes in shares of this size, whose pages each thread faults in itself.
constexpr size_t kCopyShareBytes = size_t{64} << 10;
// A helper told to dawdle stops this long in every few claims, and now and then long enough to be
// found late.
constexpr uint64_t kDawdleNs = 300'000;
constexpr uint32_t kDawdleEvery = 5;
constexpr uint64_t kStallNs = 5'000'000;
constexpr uint32_t kStallEvery = 40;

struct alignas(64) ShareSlot {
  std::atomic<uint64_t> state{0};
  // The phase + 1 whose units its walker is walking now, else 0; and whether a thread that waited
  // long for the phase found it so.
  std::atomic<uint32_t> walking{0};
  std::atomic<bool> late{false};
};

// A caller that has waited this long for the last units of a phase takes their walkers for stopped
// by the system for long (a chunk takes microseconds; a thread that another one displaces for a
// time slice comes back in a few milliseconds, a thread under a CPU quota of its own after most of
// the quota's period, some 90 ms at 10% of a CPU); their helpers leave and sit out this long, so
// that such a helper holds up one call a second at most.
constexpr uint64_t kLateNs = 10'000'000;
constexpr uint64_t kBenchNs = 1'000'000'000;

struct RoundShape {
  Half halves[2];
  uint32_t units[2];
  uint8_t round;
};

// Where a thread is in the shuffle, kept between its stints.
struct Place {
  static constexpr uint32_t kNoSeat = UINT32_MAX;
  uint32_t phase = 0;
  uint64_t base = 0;  // units of all phases before `phase`
  uint32_t seat = kNoSeat;
  size_t helper = 0;
  bool seated = false;
  uint32_t claims = 0;
};

class SharedRounds {
 public:
  SharedRounds(const uint32_t* source, std::span<uint32_t> list, const uint8_t seed[32], uint32_t rounds, bool forwards,
               const Backend& backend, const SharedOptions& options) noexcept
      : list_(list.data()),
        n_(list.size()),
        rounds_(rounds),
        forwards_(forwards),
        walk_(backend.walk),
        options_(options),
        walkers_(std::max<uint32_t>(1, options.plan.walkers)),
        prefix_(prefix_of(seed)),
        sources_(*backend.sha, prefix_, ShuffleHashInput::kSourceTailSize),
        copy_(list.data(), source, source == nullptr ? 0 : list.size_bytes(), kCopyShareBytes),
        copy_units_(source == nullptr ? 0 : static_cast<uint32_t>(copy_.shares())),
        phase_count_(1 + rounds) {
    rounds::hash_pivots(prefix_, backend, n_, rounds, pivots_);
    // Units per round, both halves, with one block per unit: at most n / 512 + 4.
    const uint64_t most_blocks = uint64_t{n_} / (2 * kPositionsPerBlock) + 4;
    grain_ = static_cast<size_t>((most_blocks + kUnitMask - 1) / kUnitMask);
    const size_t chunk_blocks = std::clamp<size_t>(most_blocks / (4 * walkers_), kMinChunkBlocks, kChunkBlocks);
    chunk_units_ = static_cast<uint32_t>(std::max<size_t>(1, chunk_blocks / grain_));
    shares_.reset(new (std::nothrow) ShareSlot[walkers_]);
  }

  bool ready() const noexcept { return shares_ != nullptr && copy_units_ <= kUnitMask; }

  void start_crew() noexcept {
    crew_.start(options_.plan.helpers(), platform::HelperWork{&SharedRounds::helper_entry, this},
                options_.beyond_setting);
  }

  platform::Crew& crew() noexcept { return crew_; }

  void run_caller() noexcept {
    Place me;
    me.seat = 0;
    me.seated = true;
    walk_phases(me, false);
    finished_.store(true, std::memory_order_relaxed);
  }

  static bool helper_entry(void* self, size_t helper) noexcept {
    return static_cast<SharedRounds*>(self)->helper_stint(helper);
  }

 private:
  static sha256::PrefixState prefix_of(const uint8_t seed[32]) noexcept {
    sha256::PrefixState prefix;
    sha256::prepare_prefix(prefix, seed);
    return prefix;
  }

  bool helper_stint(size_t helper) noexcept {
    if (finished_.load(std::memory_order_relaxed)) return false;
    if (options_.only_when_alone && platform::shared_shuffles_running() > 1) return false;
    Place& me = places_[helper];
    if (!me.seated) {
      me.seated = true;
      me.helper = helper;
      const uint32_t seat = 1 + next_seat_.fetch_add(1, std::memory_order_relaxed);
      if (seat >= walkers_) return false;
      me.seat = seat;
    }
    if (me.seat == Place::kNoSeat) return false;
    const bool again = walk_phases(me, true);
    if (shares_[me.seat].late.load(std::memory_order_relaxed)) {
      platform::bench_helper(me.helper, kBenchNs);
      return false;
    }
    return again;
  }

  RoundShape shape(uint32_t step) const noexcept {
    RoundShape s;
    s.round = rounds::round_of(step, rounds_, forwards_);
    rounds::halves_of(pivots_[s.round], n_, s.halves);
    for (int h = 0; h < 2; ++h) {
      s.units[h] = static_cast<uint32_t>((s.halves[h].blocks() + grain_ - 1) / grain_);
    }
    return s;
  }

  uint32_t units_of(uint32_t phase) const noexcept {
    if (phase == 0) return copy_units_;
    const RoundShape s = shape(phase - 1);
    return s.units[0] + s.units[1];
  }

  // Runs phases until the last is done, or, for a helper, until it would wait for other threads to
  // finish one (then true: it is called again when there is news).
  bool walk_phases(Place& me, bool helper) noexcept {
    // A helper that comes late skips the phases already done.
    for (uint32_t open = open_phase_.load(std::memory_order_acquire); me.phase < open; ++me.phase)
      me.base += units_of(me.phase);
    while (me.phase < phase_count_) {
      const uint32_t units = units_of(me.phase);
      if (units != 0) work_phase(me, units, helper);
      const uint64_t target = me.base + units;
      if (walked_.load(std::memory_order_acquire) < target) {
        if (helper) return true;
        wait_for(target, me.phase + 1);
      }
      me.base = target;
      ++me.phase;
    }
    return false;
  }

  // Only units that other threads are walking are left in the phase (tag: its number + 1). They
  // take microseconds, unless the system has stopped their walker.
  void wait_for(uint64_t target, uint32_t tag) noexcept {
    uint64_t start = 0;
    bool marked = false;
    for (unsigned k = 0; walked_.load(std::memory_order_acquire) < target; ++k) {
      if (k < 1024) {
        platform::spin_pause();
        continue;
      }
      platform::yield_thread();
      // A copy into fresh memory waits on page faults, which stall every thread alike when another
      // thread of the process maps or unmaps memory (an engine freeing the last call's result).
      if (marked || k % 64 != 0 || tag == 1) continue;
      const uint64_t now = platform::monotonic_ns();
      if (start == 0) start = now;
      if (now - start < kLateNs) continue;
      for (uint32_t w = 1; w < walkers_; ++w)
        if (shares_[w].walking.load(std::memory_order_relaxed) == tag)
          shares_[w].late.store(true, std::memory_order_relaxed);
      marked = true;
    }
  }

  void work_phase(Place& me, uint32_t units, bool helper) noexcept {
    const uint32_t p = me.phase;
    const RoundShape s = p == 0 ? RoundShape{} : shape(p - 1);
    uint32_t a = 0, b = 0;
    while (claim_own(p, me.seat, units, a, b) || steal(p, me.seat, units, a, b)) {
      if (helper && options_.helpers_dawdle && ++me.claims % kDawdleEvery == 0) {
        const uint64_t until = platform::monotonic_ns() + (me.claims % kStallEvery == 0 ? kStallNs : kDawdleNs);
        while (platform::monotonic_ns() < until) platform::yield_thread();
      }
      ShareSlot& own = shares_[me.seat];
      own.walking.store(p + 1, std::memory_order_relaxed);
      if (p == 0) {
        for (uint32_t k = a; k < b; ++k) copy_.fill_share(k);
      } else {
        walk_units(s, a, b);
      }
      report(me, units, b - a);
      own.walking.store(0, std::memory_order_relaxed);
      if (helper && own.late.load(std::memory_order_relaxed)) return;
    }
  }

  void report(const Place& me, uint32_t units, uint32_t walked) noexcept {
    const uint64_t total = walked_.fetch_add(walked, std::memory_order_acq_rel) + walked;
    if (total != me.base + units) return;
    uint32_t open = open_phase_.load(std::memory_order_relaxed);
    while (open < me.phase + 1 && !open_phase_.compare_exchange_weak(open, me.phase + 1, std::memory_order_release,
                                                                     std::memory_order_relaxed)) {
    }
    crew_.post();
  }

  // The slot's state for phase p, set to its walker's default share if no thread has yet.
  uint64_t state_for(uint32_t p, uint32_t seat, uint32_t units) noexcept {
    std::atomic<uint64_t>& state = shares_[seat].state;
    uint64_t v = state.load(std::memory_order_acquire);
    while (unpack(v).tag < p + 1) {
      const auto begin = static_cast<uint32_t>(uint64_t{units} * seat / walkers_);
      const auto end = static_cast<uint32_t>(uint64_t{units} * (seat + 1) / walkers_);
      if (state.compare_exchange_weak(v, pack(p + 1, begin, end), std::memory_order_acq_rel, std::memory_order_acquire))
        return pack(p + 1, begin, end);
    }
    return v;
  }

  bool claim_own(uint32_t p, uint32_t seat, uint32_t units, uint32_t& a, uint32_t& b) noexcept {
    std::atomic<uint64_t>& state = shares_[seat].state;
    uint64_t v = state_for(p, seat, units);
    for (;;) {
      const Share s = unpack(v);
      if (s.tag != p + 1 || s.begin >= s.end) return false;
      const uint32_t take = std::min(chunk_units_, s.end - s.begin);
      if (state.compare_exchange_weak(v, pack(s.tag, s.begin + take, s.end), std::memory_order_acq_rel,
                                      std::memory_order_acquire)) {
        a = s.begin;
        b = s.begin + take;
        return true;
      }
    }
  }

  // The far part of the largest share left: half of it, or its last chunk when it is short. The
  // rest of what it takes goes into its own slot, for others to take from in turn.
  bool steal(uint32_t p, uint32_t seat, uint32_t units, uint32_t& a, uint32_t& b) noexcept {
    for (;;) {
      uint32_t victim = 0, left = 0;
      uint64_t seen = 0;
      for (uint32_t w = 0; w < walkers_; ++w) {
        if (w == seat) continue;
        const uint64_t v = state_for(p, w, units);
        const Share s = unpack(v);
        if (s.tag == p + 1 && s.end > s.begin && s.end - s.begin > left) {
          victim = w;
          left = s.end - s.begin;
          seen = v;
        }
      }
      if (left == 0) return false;
      const Share s = unpack(seen);
      const uint32_t cut = left >= 2 * chunk_units_ ? s.begin + left / 2
                           : left > chunk_units_    ? s.end - chunk_units_
                                                    : s.begin;
      if (!shares_[victim].state.compare_exchange_strong(seen, pack(s.tag, s.begin, cut), std::memory_order_acq_rel,
                                                         std::memory_order_acquire))
        continue;
      a = cut;
      b = s.end;
      if (b - a > chunk_units_) {
        // Its own slot is empty, and only its owner fills an empty slot.
        std::atomic<uint64_t>& own = shares_[seat].state;
        uint64_t mine = own.load(std::memory_order_acquire);
        const Share m = unpack(mine);
        if (m.tag == p + 1 && m.begin >= m.end &&
            own.compare_exchange_strong(mine, pack(s.tag, a + chunk_units_, b), std::memory_order_acq_rel,
                                        std::memory_order_acquire))
          b = a + chunk_units_;
      }
      return true;
    }
  }

  // Units [a, b) of a round, in pieces of at most a chunk within one half.
  void walk_units(const RoundShape& s, uint32_t a, uint32_t b) noexcept {
    for (int h = 0; h < 2; ++h) {
      const uint32_t offset = h == 0 ? 0 : s.units[0];
      const uint32_t from = std::max(a, offset), to = std::min(b, offset + s.units[h]);
      for (uint32_t x = from; x < to; x += chunk_units_)
        walk_piece(s, h, x - offset, std::min(to, x + chunk_units_) - offset);
    }
  }

  // The blocks of units [a, b) of a half.
  struct Blocks {
    size_t bottom;
    size_t top;
  };

  Blocks blocks_of(const Half& half, uint32_t a, uint32_t b) const noexcept {
    const size_t top = half.top_block() - size_t{a} * grain_;
    const size_t below = size_t{b} * grain_ - 1;
    const size_t span = half.top_block() - half.lowest_block();
    return {below >= span ? half.lowest_block() : half.top_block() - below, top};
  }

  // Walks units [a, b) of half h, hashing the digests of their blocks first.
  void walk_piece(const RoundShape& s, int h, uint32_t a, uint32_t b) noexcept {
    const Half& half = s.halves[h];
    const Blocks blocks = blocks_of(half, a, b);
    alignas(64) uint8_t bits[kChunkBlocks * sha256::kDigestSize + kBitsPadding];
    rounds::hash_source_blocks(sources_, s.round, blocks.bottom, blocks.top - blocks.bottom + 1, bits);
    const size_t top_j = std::min(half.hi, blocks.top * kPositionsPerBlock + kPositionsPerBlock - 1);
    const size_t bottom_j = std::max(half.lowest_j(), blocks.bottom * kPositionsPerBlock);
    walk_->walk(list_, half.lo + (half.hi - top_j), top_j, top_j - bottom_j + 1, bits,
                blocks.bottom * kPositionsPerBlock);
  }

  uint32_t* list_;
  size_t n_;
  uint32_t rounds_;
  bool forwards_;
  const SwapWalk* walk_;
  SharedOptions options_;
  uint32_t walkers_;
  sha256::PrefixState prefix_;
  sha256::PrefixHasher sources_;
  uint32_t pivots_[256];
  memory::BlockFill copy_;
  uint32_t copy_units_;
  uint32_t phase_count_;
  size_t grain_ = 1;
  uint32_t chunk_units_ = 1;
  platform::Crew crew_;

  std::unique_ptr<ShareSlot[]> shares_;
  alignas(64) std::atomic<uint64_t> walked_{0};
  alignas(64) std::atomic<uint32_t> open_phase_{0};
  std::atomic<bool> finished_{false};
  std::atomic<uint32_t> next_seat_{0};
  // Each helper's own, by its index in the pool.
  Place places_[platform::kMaxHelpers];
};

}  // namespace

bool shuffle_shared(const uint32_t* source, std::span<uint32_t> list, const uint8_t seed[32], uint32_t rounds,
                    bool forwards, const Backend& backend, const SharedOptions& options) noexcept {
  auto* shuffle = new (std::nothrow) SharedRounds(source, list, seed, rounds, forwards, backend, options);
  if (shuffle == nullptr) return false;
  if (!shuffle->ready()) {
    delete shuffle;
    return false;
  }
  const platform::SharedShuffleCount running;
  shuffle->start_crew();
  // Beside other shuffles in flight, helpers that stayed awake would only take CPUs from them.
  if (options.only_when_alone) shuffle->crew().set_linger(false);
  shuffle->run_caller();
  if (platform::shared_shuffles_running() > 1) shuffle->crew().set_linger(false);
  shuffle->crew().finish();
  delete shuffle;
  return true;
}

}  // namespace vshuffle

#include "core/selection.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "core/arguments.h"
#include "core/prefetch.h"
#include "core/shuffle_hash.h"
#include "core/shuffle_list.h"
#include "core/shuffled_index.h"
#include "kernels/backend.h"

namespace vshuffle {

namespace {

Error invalid(std::string reason) { return make_error(Status::InvalidArg, std::move(reason)); }

// The candidate of the k-th draw, active_indices[compute_shuffled_index(k)], for k = 0, 1, 2, ... in
// order (the draw counter walks them that way) and again from 0 once it wraps. Short selections (a
// proposer takes a few dozen draws) ask an IndexShuffler one candidate at a time, each a chain of
// single digests near their latency; its caches are kept small, since candidates share digests only
// in the first few rounds and a large table costs more in misses and fresh pages than the digests
// it saves. A long selection (a sync committee of 512 from a million validators takes about 32,768
// draws) instead shuffles a copy of the whole list backwards, which puts the candidate of draw k at k
// at the cost of one whole-list shuffle, once the draws made so far or the draws it is heading for
// pass a small fraction of n.
class ShuffledCandidates {
 public:
  ShuffledCandidates(std::span<const uint8_t> seed, std::span<const uint32_t> active, uint32_t rounds)
      : seed_(seed.data()),
        active_(active),
        n_(static_cast<uint32_t>(active.size())),
        rounds_(rounds),
        shuffler_(seed.data(), n_, rounds, sha256::active_kernel(), kCacheBytes) {}

  // False when the memory for more candidates is not there; failure() then says why.
  bool candidate(uint32_t k, uint64_t projected_draws, uint32_t& candidate) {
    if (k < candidates_.size()) {
      candidate = candidates_[k];
      return true;
    }
    const uint64_t asked = candidates_.size();
    if (asked < n_ && (asked >= n_ / kWholeListAfterFraction ||
                       (asked >= kMinSingleQueries && projected_draws >= n_ / kWholeListAheadFraction))) {
      if (!shuffle_whole_list()) return false;
      candidate = candidates_[k];
      return true;
    }
    // The counter meets each k for the first time in ascending order, unless it started past 0.
    if (candidates_.capacity() <= k) {
      // Doubling, so a selection that goes on long copies each candidate a bounded number of times.
      const uint64_t wanted = std::max<uint64_t>({uint64_t{k} + 1, 2 * asked, kFirstCapacity});
      auto grown = candidates_.grow_to(std::min<uint64_t>(n_, wanted), kCandidatesName);
      if (!grown) {
        failure_ = std::move(grown).error();
        return false;
      }
    }
    while (candidates_.size() <= k)
      candidates_.push_back(active_[shuffler_.get(static_cast<uint32_t>(candidates_.size()))]);
    candidate = candidates_[k];
    return true;
  }

  Error& failure() noexcept { return failure_; }

  // The candidate of a later draw, where it is already known, so its balance can be loaded early.
  const uint32_t* upcoming(uint32_t k) const noexcept {
    return k + kLookahead < candidates_.size() ? &candidates_[k + kLookahead] : nullptr;
  }

 private:
  static constexpr uint32_t kLookahead = 16;
  // A cold single query costs about as many digests as 1/2048 of a whole-list shuffle of n.
  static constexpr uint32_t kWholeListAfterFraction = 2048;
  static constexpr uint32_t kWholeListAheadFraction = 1024;
  static constexpr uint32_t kMinSingleQueries = 16;
  static constexpr size_t kCacheBytes = size_t{64} << 10;

  static constexpr uint64_t kFirstCapacity = 64;
  static constexpr std::string_view kCandidatesName = "the shuffled candidates";

  bool shuffle_whole_list() {
    // Backwards, position k receives the element at compute_shuffled_index(k).
    auto all = shuffled_copy_of(active_, seed_, rounds_, false, default_backend(), kCandidatesName);
    if (!all) {
      failure_ = std::move(all).error();
      return false;
    }
    candidates_ = std::move(all).value();
    return true;
  }

  const uint8_t* seed_;
  std::span<const uint32_t> active_;
  uint32_t n_;
  uint32_t rounds_;
  IndexShuffler shuffler_;
  OwnedBuffer<uint32_t> candidates_;
  Error failure_{Status::Ok, {}};
};

Result<void> check_arguments(const SelectionArgs& a) {
  VSHUFFLE_CHECK(check_selection_sizes(a.seed, a.active_indices.size(), a.count, a.rounds));
  return check_selection_balances(a.max_effective_balance, a.effective_balance_increment,
                                  a.byte_count == ByteCount::One ? 255 : 65535);
}

}  // namespace

Result<OwnedBuffer<uint32_t>> compute_weighted_indices(const SelectionArgs& args) {
  VSHUFFLE_CHECK(check_arguments(args));
  VSHUFFLE_TRY(auto result, OwnedBuffer<uint32_t>::with_capacity(args.count, "the selected indices"));
  if (args.count == 0) return result;

  const bool one_byte = args.byte_count == ByteCount::One;
  const int64_t max_random = one_byte ? 255 : 65535;
  const int64_t max_increments = args.max_effective_balance / args.effective_balance_increment;
  const uint32_t draws_per_digest = one_byte ? 32 : 16;
  const auto n = static_cast<uint32_t>(args.active_indices.size());
  const auto balances = args.effective_balance_increments;

  const sha256::Kernel& kernel = sha256::active_kernel();
  sha256::PrefixState prefix;
  sha256::prepare_prefix(prefix, args.seed.data());
  ShuffledCandidates order(args.seed, args.active_indices, args.rounds);
  uint8_t digest[sha256::kDigestSize];

  // Draws are counted in 64 bits: a long selection from low balances passes 2^32 draws, and the
  // random values must go on to fresh blocks rather than start over.
  for (uint64_t i = args.first_draw; result.size() < args.count; ++i) {
    // The draws this selection is heading for, from its acceptance rate so far.
    const uint64_t projected = (i - args.first_draw + 1) * args.count / (result.size() + 1);
    const auto k = static_cast<uint32_t>(i % n);
    uint32_t candidate = 0;
    if (!order.candidate(k, projected, candidate)) return std::move(order.failure());
#if defined(__GNUC__) || defined(__clang__)
    // Balances are read at random; after the switch to the whole list the next candidates are known.
    if (const uint32_t* next = order.upcoming(k); next != nullptr && *next < balances.size())
      prefetch(&balances[*next]);
#endif
    const auto draw_in_digest = static_cast<uint32_t>(i % draws_per_digest);
    if (draw_in_digest == 0 || i == args.first_draw) {
      uint8_t tail[ShuffleHashInput::kDrawTailSize];
      ShuffleHashInput::write_draw_tail(tail, i / draws_per_digest);
      kernel.hash_prefixed(prefix, tail, sizeof(tail), 1, digest);
    }
    const int64_t random_value =
        one_byte ? digest[draw_in_digest] : digest[2 * draw_in_digest] | (digest[2 * draw_in_digest + 1] << 8);
    if (candidate >= balances.size())
      return invalid("Active index " + std::to_string(candidate) + " is outside the effective balance increments (" +
                     std::to_string(balances.size()) + " entries)");
    const int64_t balance = balances[candidate];
    if (balance * max_random >= max_increments * random_value) result.push_back(candidate);
  }
  return result;
}

}  // namespace vshuffle

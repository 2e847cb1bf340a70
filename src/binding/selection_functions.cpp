// computeProposerIndex(Electra), computeSyncCommitteeIndices(Electra) and the ByteCount object.
#include <string>

#include "binding/convert.h"
#include "binding/exports.h"
#include "binding/host_pool.h"
#include "core/selection.h"

namespace vshuffle::binding {

namespace {

// Fails with different texts by step: a value that read_number refuses gets the enum's name in
// front, while a fraction or an infinity is refused by int32_argument in its own words. An integer
// outside 32 bits may come back wrapped, so the last message can show the wrapped number instead
// of the one passed.
Result<ByteCount> read_byte_count(napi_env env, napi_value value) {
  auto number = read_number(env, value, "a signed 32-bit integer");
  if (!number) {
    Error& failed = number.error();
    return Error{failed.status, "Failed to convert napi value into enum `ByteCount`. " + error_text(failed)};
  }
  VSHUFFLE_TRY(const int32_t integer, int32_argument(number.value(), kByteCountArgument));
  if (integer == 1) return ByteCount::One;
  if (integer == 2) return ByteCount::Two;
  return make_error(Status::InvalidArg,
                    "value `" + std::to_string(integer) + "` does not match any variant of enum `ByteCount`");
}

// The argument's name and limits are fixed as a template parameter, which leaves a reader taking
// just (env, value), the form ArgumentReader::next calls.
template <const NumberArgument& Argument>
Result<uint32_t> read_uint32_argument(napi_env env, napi_value value) {
  return read_uint32(env, value, Argument);
}

template <const NumberArgument& Argument>
Result<int64_t> read_int64_argument(napi_env env, napi_value value) {
  return read_int64(env, value, Argument);
}

// Reads the arguments in position order; the first failure ends the read.
class ArgumentReader {
 public:
  ArgumentReader(napi_env env, const napi_value* argv) : env_(env), argv_(argv) {}

  // Returns whatever Result the reader gives; the call in the return type is never run. The
  // position moves on with each call and is not compared with a length, so a form must not call
  // this more often than it has arguments.
  template <class Read>
  auto next(Read read) -> decltype(read(nullptr, nullptr)) {
    return read(env_, argv_[position_++]);
  }

 private:
  napi_env env_;
  const napi_value* argv_;
  size_t position_ = 0;
};

// Everything a selection call reads; `byte_count` and `count` come from arguments only in some forms.
struct SelectionCall {
  // The three spans own nothing: they are good only while the memory behind them is, so a
  // SelectionCall must not be kept past the callback.
  std::span<const uint8_t> seed;
  std::span<const uint32_t> active_indices;
  std::span<const uint16_t> balances;
  // Stays at Two in the Electra forms, which take no byte count.
  ByteCount byte_count = ByteCount::Two;
  // Stays at 1 in the proposer forms, which select a single index.
  uint32_t count = 1;
  int64_t max_effective_balance = 0;
  int64_t effective_balance_increment = 0;
  uint32_t rounds = 0;
};

// N must be 6 (three arrays and three numbers) plus one for each flag that is true: 6 or 7 for a
// proposer, 7 or 8 for a committee.
template <size_t N, bool ReadsByteCount, bool ReadsCount>
Result<SelectionCall> read_selection_call(napi_env env, napi_callback_info info) {
  VSHUFFLE_TRY(const auto call, read_call_args<N>(env, info));
  ArgumentReader r(env, call.argv.data());
  SelectionCall s;
  VSHUFFLE_TRY(s.seed, r.next(read_uint8_slice));
  VSHUFFLE_TRY(s.active_indices, r.next(read_uint32_slice));
  VSHUFFLE_TRY(s.balances, r.next(read_uint16_slice));
  // The forms differ only in whether a byte count and a committee size stand after the balances.
  if constexpr (ReadsByteCount) {
    VSHUFFLE_TRY(s.byte_count, r.next(read_byte_count));
  }
  if constexpr (ReadsCount) {
    VSHUFFLE_TRY(s.count, r.next(read_uint32_argument<kCommitteeSizeArgument>));
  }
  VSHUFFLE_TRY(s.max_effective_balance, r.next(read_int64_argument<kMaxEffectiveBalanceArgument>));
  VSHUFFLE_TRY(s.effective_balance_increment, r.next(read_int64_argument<kEffectiveBalanceIncrementArgument>));
  VSHUFFLE_TRY(s.rounds, r.next(read_uint32_argument<kRoundsArgument>));
  return s;
}

// A long selection shuffles the whole list, on helpers too.
Result<OwnedBuffer<uint32_t>> select(napi_env env, const SelectionCall& s) {
  // Runs after the arguments are read, so a call refused during reading does not start the pool.
  start_host_pool(env);
  // Filled by position, with the count first, unlike in SelectionCall. The two balance limits have
  // the same type, so swapping them would still compile and give wrong increments.
  return compute_weighted_indices({s.count, s.seed, s.active_indices, s.balances, s.byte_count, s.max_effective_balance,
                                   s.effective_balance_increment, s.rounds});
}

template <size_t N, bool ReadsByteCount>
Result<napi_value> proposer(napi_env env, napi_callback_info info) {
  VSHUFFLE_TRY(const auto s, (read_selection_call<N, ReadsByteCount, false>(env, info)));
  VSHUFFLE_TRY(const auto selected, select(env, s));
  // The count was left at 1, so element 0 is the whole answer.
  return create_uint32(env, selected[0]);
}

template <size_t N, bool ReadsByteCount>
Result<napi_value> committee(napi_env env, napi_callback_info info) {
  VSHUFFLE_TRY(const auto s, (read_selection_call<N, ReadsByteCount, true>(env, info)));
  // Not const, because the buffer is moved into the JavaScript result.
  VSHUFFLE_TRY(auto selected, select(env, s));
  return result_uint32_array(env, std::move(selected), "the selected indices");
}

}  // namespace

napi_value compute_proposer_index_electra(napi_env env, napi_callback_info info) {
  return js_callback<proposer<6, false>>(env, info);
}

napi_value compute_proposer_index(napi_env env, napi_callback_info info) {
  return js_callback<proposer<7, true>>(env, info);
}

napi_value compute_sync_committee_indices_electra(napi_env env, napi_callback_info info) {
  return js_callback<committee<7, false>>(env, info);
}

napi_value compute_sync_committee_indices(napi_env env, napi_callback_info info) {
  return js_callback<committee<8, true>>(env, info);
}

// Its numbers are the ones read_byte_count accepts, so a new variant has to be added in both
// places.
Result<napi_value> make_byte_count(napi_env env) {
  napi_value object = nullptr;
  napi_status status = napi_create_object(env, &object);
  if (status != napi_ok) return host_error(status, "Failed to create napi object");
  for (const auto& [name, value] : {std::pair{"One", 1}, std::pair{"Two", 2}}) {
    VSHUFFLE_TRY(napi_value number, create_int32(env, value));
    status = napi_set_named_property(env, object, name, number);
    if (status != napi_ok) return host_error(status, "Failed to defined enum `ByteCount`");
  }
  return object;
}

}  // namespace vshuffle::binding

// shuffleList and unshuffleList: the whole-list shuffle on the JavaScript thread, into a result
// the engine owns (see kResultsInEngineMemory).
#include "binding/exports.h"
#include "binding/host_pool.h"
#include "binding/list_arguments.h"
#include "core/arguments.h"
#include "core/shuffle_list.h"
#include "platform/threads.h"

namespace vshuffle::binding {

namespace {

template <bool Forwards>
Result<napi_value> shuffle_on_js_thread(napi_env env, napi_callback_info info) {
  VSHUFFLE_TRY(const auto args, read_list_shuffle_args(env, info));
  start_host_pool(env);
  if constexpr (!kResultsInEngineMemory) {
    VSHUFFLE_TRY(auto shuffled, shuffled_copy(args.indices, args.seed, args.rounds, Forwards));
    return create_uint32_array(env, std::move(shuffled));
  }
  VSHUFFLE_CHECK(check_list_shuffle(args.indices.size(), args.seed, args.rounds));
  // The result's memory may cost a collection first; helpers wake meanwhile.
  platform::rouse_helpers(shuffle_helpers_wanted(args.indices.size(), static_cast<uint32_t>(args.rounds), {}));
  VSHUFFLE_TRY(const auto result, new_uint32_array(env, args.indices.size(), "a copy of the index list"));
  // Rounds of 0, or fewer than 2 elements, are a copy: the seed is not looked at then.
  shuffle_into(args.indices, result.elements, args.rounds == 0 ? nullptr : args.seed.data(),
               static_cast<uint32_t>(args.rounds), Forwards, default_backend());
  return result.array;
}

}  // namespace

napi_value shuffle_list(napi_env env, napi_callback_info info) {
  return js_callback<shuffle_on_js_thread<true>>(env, info);
}

napi_value unshuffle_list(napi_env env, napi_callback_info info) {
  return js_callback<shuffle_on_js_thread<false>>(env, info);
}

}  // namespace vshuffle::binding

// shuffleList and unshuffleList: the whole-list shuffle on the JavaScript thread.
#include "binding/exports.h"
#include "binding/list_arguments.h"
#include "core/shuffle_list.h"

namespace vshuffle::binding {

namespace {

template <bool Forwards>
Result<napi_value> shuffle_on_js_thread(napi_env env, napi_callback_info info) {
  VSHUFFLE_TRY(const auto args, read_list_shuffle_args(env, info));
  VSHUFFLE_TRY(auto shuffled, shuffled_copy(args.indices, args.seed, args.rounds, Forwards));
  return create_uint32_array(env, std::move(shuffled));
}

}  // namespace

napi_value shuffle_list(napi_env env, napi_callback_info info) {
  return js_callback<shuffle_on_js_thread<true>>(env, info);
}

napi_value unshuffle_list(napi_env env, napi_callback_info info) {
  return js_callback<shuffle_on_js_thread<false>>(env, info);
}

}  // namespace vshuffle::binding

// shuffleList and unshuffleList: the whole-list shuffle on the JavaScript thread.
#include <vector>

#include "binding/exports.h"
#include "binding/list_arguments.h"
#include "core/shuffle_list.h"

namespace vshuffle::binding {

namespace {

napi_value shuffle_on_js_thread(napi_env env, napi_callback_info info, bool forwards) {
  auto args = read_list_shuffle_args(env, info);
  if (!args) return fail(env, std::move(args).error());
  ListShuffleArgs& a = args.value();
  const auto indices = a.indices.elements();
  auto shuffled =
      inner_shuffle_list(std::vector<uint32_t>(indices.begin(), indices.end()), a.seed.elements(), a.rounds, forwards);
  a.release();
  if (!shuffled) return fail(env, std::move(shuffled).error());
  auto array = create_uint32_array(env, std::move(shuffled).value());
  if (!array) return fail(env, std::move(array).error());
  return array.value();
}

}  // namespace

napi_value shuffle_list(napi_env env, napi_callback_info info) { return shuffle_on_js_thread(env, info, true); }

napi_value unshuffle_list(napi_env env, napi_callback_info info) { return shuffle_on_js_thread(env, info, false); }

}  // namespace vshuffle::binding

#include "binding/list_arguments.h"

namespace vshuffle::binding {

Result<ListShuffleArgs> read_list_shuffle_args(napi_env env, napi_callback_info info) {
  auto call = read_call_args<3>(env, info);
  if (!call) return std::move(call).error();
  const auto& argv = call.value().argv;
  auto indices = read_uint32_array(env, argv[0]);
  if (!indices) return std::move(indices).error();
  auto seed = read_uint8_array(env, argv[1]);
  if (!seed) {
    release_typed_array_arg(indices.value());
    return std::move(seed).error();
  }
  auto rounds = read_int32(env, argv[2]);
  if (!rounds) {
    release_typed_array_arg(seed.value());
    release_typed_array_arg(indices.value());
    return std::move(rounds).error();
  }
  return ListShuffleArgs{std::move(indices).value(), std::move(seed).value(), rounds.value()};
}

}  // namespace vshuffle::binding

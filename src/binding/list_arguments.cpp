/*
 * Reads the list arguments strictly in order, each VSHUFFLE_TRY returning early, so a bad index
 * list is reported before the seed or rounds are examined.
 */
#include "binding/list_arguments.h"

namespace vshuffle::binding {

Result<ListShuffleArgs> read_list_shuffle_args(napi_env env, napi_callback_info info) {
  VSHUFFLE_TRY(const auto call, read_call_args<3>(env, info));
  ListShuffleArgs args;
  VSHUFFLE_TRY(args.indices, read_uint32_list(env, call.argv[0]));
  VSHUFFLE_TRY(args.seed, read_uint8_list(env, call.argv[1]));
  VSHUFFLE_TRY(args.rounds, read_int32(env, call.argv[2], kListRoundsArgument));
  return args;
}

}  // namespace vshuffle::binding

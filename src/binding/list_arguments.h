// The three arguments shared by the synchronous and asynchronous list shuffles.
#pragma once

#include <optional>

#include "binding/convert.h"

namespace vshuffle::binding {

struct ListShuffleArgs {
  TypedArrayArg<uint32_t> indices;
  TypedArrayArg<uint8_t> seed;
  int32_t rounds;

  // Arguments 2 then 1, as they were taken in reverse.
  void release() {
    release_typed_array_arg(seed);
    release_typed_array_arg(indices);
  }
};

// Reads (indices: Uint32Array, seed: Uint8Array, rounds: number). The first failure decides; holds
// taken before it are released.
Result<ListShuffleArgs> read_list_shuffle_args(napi_env env, napi_callback_info info);

}  // namespace vshuffle::binding

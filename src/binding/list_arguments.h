// The three arguments shared by the synchronous and asynchronous list shuffles.
#pragma once

#include <span>

#include "binding/convert.h"

namespace vshuffle::binding {

// Borrowed: the callee copies what it keeps before the callback returns.
struct ListShuffleArgs {
  std::span<const uint32_t> indices;
  std::span<const uint8_t> seed;
  int32_t rounds = 0;
};

// Reads (indices: Uint32Array, seed: Uint8Array, rounds: number); the first failure decides.
Result<ListShuffleArgs> read_list_shuffle_args(napi_env env, napi_callback_info info);

}  // namespace vshuffle::binding

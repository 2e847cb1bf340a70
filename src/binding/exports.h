// The exported functions, classes and values, as the module entry registers them.
#pragma once

#include <node_api.h>

#include "core/result.h"

namespace vshuffle::binding {

// The registration table turns these function identifiers into text for its failure messages, so
// renaming one changes that message.
napi_value shuffle_list(napi_env env, napi_callback_info info);
napi_value unshuffle_list(napi_env env, napi_callback_info info);
// Bad arguments throw at once; failures after the promise is created reject it, unless the host is
// unwinding.
napi_value async_shuffle_list(napi_env env, napi_callback_info info);
napi_value async_unshuffle_list(napi_env env, napi_callback_info info);

napi_value compute_proposer_index_electra(napi_env env, napi_callback_info info);
napi_value compute_proposer_index(napi_env env, napi_callback_info info);
napi_value compute_sync_committee_indices_electra(napi_env env, napi_callback_info info);
napi_value compute_sync_committee_indices(napi_env env, napi_callback_info info);
// Runs once per environment during registration to build a value, hence a Result instead of a
// callback's signature.
Result<napi_value> make_byte_count(napi_env env);

napi_value compute_shuffled_index_constructor(napi_env env, napi_callback_info info);
napi_value compute_shuffled_index_get(napi_env env, napi_callback_info info);

}  // namespace vshuffle::binding

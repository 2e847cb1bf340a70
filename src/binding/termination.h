// Exported functions reach JavaScript through a small JavaScript function each, so that a worker
// looping on them can still be terminated.
#pragma once

#include <node_api.h>

#include "core/result.h"

namespace vshuffle::binding {

// The function that wraps a native function into its JavaScript entry, or null where the host
// cannot compile one or, in the WebAssembly build, where the loader makes the entries (the natives
// are then exported as they are).
napi_value make_entry_wrapper(napi_env env);

// `native` itself when `wrapper` is null.
Result<napi_value> wrap_entry(napi_env env, napi_value wrapper, napi_value native);

}  // namespace vshuffle::binding

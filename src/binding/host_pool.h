// The host's worker pool (libuv's, in Node.js) starts all its threads the first time work is
// queued, and ends the process if it cannot. Under a limit on threads (`ulimit -u`, a container's
// pids.max), helper threads of ours started first could take the slots it needs; so there every
// call that may start helpers on the JavaScript thread starts the host's pool first, by queueing one
// piece of work that does nothing. Then a thread the system refuses is only ever one of ours, which
// the shuffle does without.
#pragma once

#include <node_api.h>

namespace vshuffle::binding {

// Once per process; later calls cost an atomic load.
void start_host_pool(napi_env env) noexcept;

}  // namespace vshuffle::binding

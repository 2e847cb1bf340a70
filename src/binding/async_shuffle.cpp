// asyncShuffleList and asyncUnshuffleList: the arguments are copied on the JavaScript thread, the
// shuffle runs on the host's worker pool, and the promise settles back on the JavaScript thread.
#include <memory>
#include <new>
#include <optional>

#include "binding/exports.h"
#include "binding/host_pool.h"
#include "binding/list_arguments.h"
#include "core/arguments.h"
#include "core/shuffle_list.h"
#include "platform/fatal.h"

namespace vshuffle::binding {

namespace {

struct AsyncInnerShuffle {
  OwnedBuffer<uint32_t> indices;
  OwnedBuffer<uint8_t> seed;
  int32_t rounds = 0;
  bool forwards = true;
  std::optional<Result<OwnedBuffer<uint32_t>>> result;
  napi_deferred deferred = nullptr;
  napi_async_work work = nullptr;
};

// On a worker thread: only the task's own copies are touched, and no Node-API call is made. The
// list is the task's own memory, not a buffer of the engine's taken at call time: the environment
// may be torn down (worker.terminate()) while this runs, and on some hosts the engine's memory goes
// with it while pool threads still write. Helpers join only while no other shuffle runs: beside
// other calls in flight they would only take cores from them.
void execute(napi_env /*env*/, void* data) {
  auto* task = static_cast<AsyncInnerShuffle*>(data);
  if (task->result.has_value()) return;  // refused before anything was copied
  Sharing sharing;
  sharing.only_when_alone = true;
  task->result.emplace(inner_shuffle_list(std::move(task->indices), task->seed, task->rounds, task->forwards,
                                          default_backend(), sharing));
}

void complete(napi_env env, napi_status status, void* data) {
  std::unique_ptr<AsyncInnerShuffle> task(static_cast<AsyncInnerShuffle*>(data));
  std::optional<Result<OwnedBuffer<uint32_t>>> result = std::move(task->result);
  if (status == napi_cancelled) {
    // The environment is going away; there is nobody left to settle for.
  } else if (status != napi_ok) {
    napi_reject_deferred(env, task->deferred, error_to_js(env, host_error(status, "")));
  } else if (!result.has_value()) {
    fatal("asynchronous shuffle completed without running");
  } else if (!result->ok()) {
    napi_reject_deferred(env, task->deferred, error_to_js(env, std::move(*result).error()));
  } else {
    // Copied into memory the engine owns, as a synchronous result is: an external buffer would be
    // freed by this environment's finalizer even after JavaScript moved it to another thread, and
    // newer hosts refuse to move one at all.
    auto array = result_uint32_array(env, std::move(*result).value(), "the shuffled list");
    if (array)
      napi_resolve_deferred(env, task->deferred, array.value());
    else if (!host_is_unwinding(array.error()))
      napi_reject_deferred(env, task->deferred, error_to_js(env, std::move(array).error()));
  }
  napi_delete_async_work(env, task->work);
}

// Everything after the promise exists fails by rejecting it, so no promise is ever left pending.
// A call the shuffle would refuse copies nothing (a list of 2^32 elements or more would not even
// fit in memory) and is rejected as the shuffle would reject it, through the same queue, so that
// the promise still settles only after the call has returned.
Result<void> build_and_queue(napi_env env, AsyncInnerShuffle& task, const ListShuffleArgs& args, napi_value promise) {
  auto checked = check_list_shuffle(args.indices.size(), args.seed, args.rounds);
  if (!checked) {
    task.result.emplace(std::move(checked).error());
  } else {
    VSHUFFLE_TRY(task.indices, OwnedBuffer<uint32_t>::copy_of(args.indices, "a copy of the index list"));
    VSHUFFLE_TRY(task.seed, OwnedBuffer<uint8_t>::copy_of(args.seed, "a copy of the seed"));
  }
  napi_value resource_name = nullptr;
  napi_status status = napi_get_undefined(env, &resource_name);
  if (status != napi_ok) return host_error(status, "");
  status = napi_create_async_work(env, promise, resource_name, execute, complete, &task, &task.work);
  if (status != napi_ok) return host_error(status, "");
  status = napi_queue_async_work(env, task.work);
  if (status != napi_ok) {
    napi_delete_async_work(env, task.work);
    return host_error(status, "");
  }
  return {};
}

template <bool Forwards>
Result<napi_value> queue_shuffle(napi_env env, napi_callback_info info) {
  VSHUFFLE_TRY(const auto args, read_list_shuffle_args(env, info));
  // Before the copy, which may take helpers.
  start_host_pool(env);
  std::unique_ptr<AsyncInnerShuffle> task(new (std::nothrow) AsyncInnerShuffle);
  if (!task) return allocation_failure("an asynchronous shuffle", sizeof(AsyncInnerShuffle));
  task->rounds = args.rounds;
  task->forwards = Forwards;
  napi_value promise = nullptr;
  const napi_status status = napi_create_promise(env, &task->deferred, &promise);
  if (status != napi_ok) return host_error(status, "");
  auto queued = build_and_queue(env, *task, args, promise);
  if (!queued) {
    if (host_is_unwinding(queued.error())) return std::move(queued).error();
    napi_reject_deferred(env, task->deferred, error_to_js(env, std::move(queued).error()));
    return promise;
  }
  task.release();  // owned by the work item until complete()
  return promise;
}

}  // namespace

napi_value async_shuffle_list(napi_env env, napi_callback_info info) {
  return js_callback<queue_shuffle<true>>(env, info);
}

napi_value async_unshuffle_list(napi_env env, napi_callback_info info) {
  return js_callback<queue_shuffle<false>>(env, info);
}

}  // namespace vshuffle::binding

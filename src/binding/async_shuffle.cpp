// asyncShuffleList and asyncUnshuffleList: the arguments are copied on the JavaScript thread, the
// shuffle runs on the host's worker pool, and the promise settles back on the JavaScript thread.
#include <memory>
#include <optional>
#include <vector>

#include "binding/exports.h"
#include "binding/list_arguments.h"
#include "core/shuffle_list.h"
#include "kernels/fatal.h"

namespace vshuffle::binding {

namespace {

struct AsyncInnerShuffle {
  std::vector<uint32_t> indices;
  std::vector<uint8_t> seed;
  int32_t rounds;
  bool forwards;
  std::optional<Result<std::vector<uint32_t>>> result;
  napi_deferred deferred = nullptr;
  napi_async_work work = nullptr;
};

// On a worker thread: only the task's own copies are touched, and no Node-API call is made.
void execute(napi_env /*env*/, void* data) {
  auto* task = static_cast<AsyncInnerShuffle*>(data);
  task->result.emplace(inner_shuffle_list(std::move(task->indices), task->seed, task->rounds, task->forwards));
}

void complete(napi_env env, napi_status status, void* data) {
  std::unique_ptr<AsyncInnerShuffle> task(static_cast<AsyncInnerShuffle*>(data));
  std::optional<Result<std::vector<uint32_t>>> result = std::move(task->result);
  if (status == napi_cancelled) {
    // The environment is going away; there is nobody left to settle for.
  } else if (status != napi_ok) {
    napi_reject_deferred(env, task->deferred, error_to_js(env, host_error(status, "")));
  } else if (!result.has_value()) {
    fatal("asynchronous shuffle completed without running");
  } else if (!result->ok()) {
    napi_reject_deferred(env, task->deferred, error_to_js(env, std::move(*result).error()));
  } else {
    auto array = create_uint32_array(env, std::move(*result).value());
    if (array)
      napi_resolve_deferred(env, task->deferred, array.value());
    else
      napi_reject_deferred(env, task->deferred, error_to_js(env, std::move(array).error()));
  }
  napi_delete_async_work(env, task->work);
}

template <bool Forwards>
Result<napi_value> queue_shuffle(napi_env env, napi_callback_info info) {
  VSHUFFLE_TRY(const auto args, read_list_shuffle_args(env, info));
  auto task = std::make_unique<AsyncInnerShuffle>(
      AsyncInnerShuffle{std::vector<uint32_t>(args.indices.begin(), args.indices.end()),
                        std::vector<uint8_t>(args.seed.begin(), args.seed.end()), args.rounds, Forwards, std::nullopt});

  napi_value resource_name = nullptr;
  napi_status status = napi_get_undefined(env, &resource_name);
  if (status != napi_ok) return host_error(status, "");
  napi_value promise = nullptr;
  status = napi_create_promise(env, &task->deferred, &promise);
  if (status != napi_ok) return host_error(status, "");
  status = napi_create_async_work(env, promise, resource_name, execute, complete, task.get(), &task->work);
  // On a failure from here on the promise stays pending forever; its deferred is reclaimed with it.
  if (status != napi_ok) return host_error(status, "");
  status = napi_queue_async_work(env, task->work);
  if (status != napi_ok) {
    napi_delete_async_work(env, task->work);
    return host_error(status, "");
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

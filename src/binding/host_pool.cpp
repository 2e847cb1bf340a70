#include "binding/host_pool.h"

#include <new>

#include "platform/threads.h"
#include "platform/usable_cpus.h"

namespace vshuffle::binding {

namespace {

struct NoWork {
  napi_async_work work = nullptr;
};

void nothing(napi_env /*env*/, void* /*data*/) {}

void done(napi_env env, napi_status /*status*/, void* data) {
  auto* task = static_cast<NoWork*>(data);
  napi_delete_async_work(env, task->work);
  delete task;
}

}  // namespace

void start_host_pool(napi_env env) noexcept {
  // Where no helper can start (a setting of 1, one CPU), or the system does not cap threads, the
  // host's pool starts when it is needed.
  if (platform::helper_limit() == 0 || !platform::threads_capped() || platform::host_pool_started()) return;
  auto* task = new (std::nothrow) NoWork;
  if (task == nullptr) return;
  napi_value name = nullptr;
  if (napi_create_string_utf8(env, "validator-shuffle: start the worker pool", NAPI_AUTO_LENGTH, &name) != napi_ok ||
      napi_create_async_work(env, nullptr, name, nothing, done, task, &task->work) != napi_ok) {
    delete task;
    return;
  }
  if (napi_queue_async_work(env, task->work) != napi_ok) {
    napi_delete_async_work(env, task->work);
    delete task;
    return;
  }
  platform::note_host_pool_started();
}

}  // namespace vshuffle::binding

#include "platform/threads.h"

#include <algorithm>

#if defined(VSHUFFLE_THREADS_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#elif defined(VSHUFFLE_THREADS_POSIX)
#include <pthread.h>

#include "platform/glibc_symbol_versions.h"
#endif

namespace vshuffle::platform {

namespace {

#if defined(VSHUFFLE_THREADS_WIN32) || defined(VSHUFFLE_THREADS_POSIX)
// The same on every system and C library (musl's default is 128 KiB, glibc's the stack limit, often
// 8 MiB), and ample for what helpers run: a chunk of hashing or copying with a few KiB of scratch.
constexpr size_t kHelperStackBytes = size_t{256} << 10;
#endif

#if defined(VSHUFFLE_THREADS_WIN32)

using Thread = HANDLE;

DWORD WINAPI run_task(void* task) {
  const auto* t = static_cast<const Task*>(task);
  t->run(t->context);
  return 0;
}

bool start(Thread& thread, const Task& task) noexcept {
  thread = CreateThread(nullptr, kHelperStackBytes, run_task, const_cast<Task*>(&task),
                        STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  return thread != nullptr;
}

void join(Thread thread) noexcept {
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
}

#elif defined(VSHUFFLE_THREADS_POSIX)

using Thread = pthread_t;

void* run_task(void* task) {
  const auto* t = static_cast<const Task*>(task);
  t->run(t->context);
  return nullptr;
}

bool start(Thread& thread, const Task& task) noexcept {
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return false;
  pthread_attr_setstacksize(&attributes, kHelperStackBytes);
  const bool started = pthread_create(&thread, &attributes, run_task, const_cast<Task*>(&task)) == 0;
  pthread_attr_destroy(&attributes);
  return started;
}

void join(Thread thread) noexcept { pthread_join(thread, nullptr); }

#else

using Thread = int;

bool start(Thread&, const Task&) noexcept { return false; }
void join(Thread) noexcept {}

#endif

}  // namespace

size_t run_with_helpers(size_t helpers, Task helper, Task caller) noexcept {
  Thread threads[kMaxHelpers];
  size_t started = 0;
  // A refusal means the system is short of threads or memory; the next one would fare no better.
  while (started < std::min(helpers, kMaxHelpers) && start(threads[started], helper)) ++started;
  caller.run(caller.context);
  for (size_t k = 0; k < started; ++k) join(threads[k]);
  return started;
}

}  // namespace vshuffle::platform

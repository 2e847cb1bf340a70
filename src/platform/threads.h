// Helper threads for work the calling thread could also do alone. A call starts them, shares its
// work with them and joins them before it returns, so no thread of ours outlives the call that
// started it. Where no thread can be started (a WebAssembly build, or the system refuses one), the
// caller does all of the work itself: a missing helper is never a failure.
#pragma once

#include <cstddef>

#if defined(_WIN32)
#define VSHUFFLE_THREADS_WIN32 1
#elif (defined(__unix__) || defined(__APPLE__)) && !defined(__wasm__) && !defined(__EMSCRIPTEN__)
#define VSHUFFLE_THREADS_POSIX 1
#endif

namespace vshuffle::platform {

#if defined(VSHUFFLE_THREADS_WIN32) || defined(VSHUFFLE_THREADS_POSIX)
inline constexpr bool kHasThreads = true;
#else
inline constexpr bool kHasThreads = false;
#endif

// The most helpers one call starts; more are not asked for anywhere.
inline constexpr size_t kMaxHelpers = 16;

struct Task {
  void (*run)(void* context) noexcept;
  void* context;
};

// Starts up to `helpers` threads that each run `helper`, runs `caller` on this thread, and returns
// once `caller` has returned and every helper that started has returned too. Any number of helpers,
// none included, may be missing, so the work has to be shared in a way that allows it: claimed in
// chunks (from an atomic counter, say), with `caller` finishing whatever no helper has taken and
// never waiting for a helper to take or to finish a chunk, since the system may not run that helper
// for a while. The only wait is the join at the end, for chunks already under way, which a helper
// that is told to stop keeps short. Returns how many helpers started.
size_t run_with_helpers(size_t helpers, Task helper, Task caller) noexcept;

template <class F>
void call_task(void* f) noexcept {
  (*static_cast<F*>(f))();
}

// The same with callables, each called as f() and borrowed for the length of the call.
template <class Helper, class Caller>
size_t run_with_helpers(size_t helpers, Helper& helper, Caller& caller) noexcept {
  return run_with_helpers(helpers, Task{&call_task<Helper>, &helper}, Task{&call_task<Caller>, &caller});
}

}  // namespace vshuffle::platform

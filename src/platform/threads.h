// Helper threads for work the calling thread could also do alone. They come from one pool per
// process, started as they are first needed and parked between calls (never joined: the process
// may end, and the add-on be loaded again in a worker, while they sleep). A call borrows some for
// its length and gets them back before it returns: once it has finished, none of them is inside
// its work any more. Where no thread can be started (a WebAssembly build, or the system refuses
// one), or every helper is busy, the caller does all of the work itself: a missing helper is never
// a failure, and nothing ever waits for a helper to arrive. A refused thread is asked for again
// a second later at the soonest.
#pragma once

#include <cstddef>
#include <cstdint>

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

// The most helpers the pool holds; the thread setting keeps it lower.
inline constexpr size_t kMaxHelpers = 63;

struct Task {
  void (*run)(void* context) noexcept;
  void* context;
};

// Work shared with helpers that may run dry for a while before the caller is done. `run` returns
// true when it stopped only because there is nothing to take yet: the helper then waits, touching
// nothing of the caller's, until the caller posts more work or finishes, and calls it again. It
// returns false when the helper can leave for good. `helper` tells the pool's threads apart, from
// 0 to kMaxHelpers - 1: a crew never has two with the same.
struct HelperWork {
  bool (*run)(void* context, size_t helper) noexcept;
  void* context;
};

class CrewSlot;

// A call's helpers. The constructor asks up to `helpers` idle pool threads (starting new ones, no
// more than helper_limit() in the pool) to run `work`; they join whenever the system runs them.
// The work must be claimed in pieces that the caller also takes, so that it never waits for a
// helper to take or finish one except for pieces already under way.
class Crew {
 public:
  Crew() noexcept = default;
  Crew(size_t helpers, HelperWork work) noexcept { start(helpers, work); }
  ~Crew() { finish(); }
  // What the constructor does, for work that needs to know its crew before helpers arrive. Once.
  // `beyond_setting`: up to kMaxHelpers whatever the setting (tests and benchmarks).
  void start(size_t helpers, HelperWork work, bool beyond_setting = false) noexcept;
  Crew(const Crew&) = delete;
  Crew& operator=(const Crew&) = delete;

  // How many helpers were asked to come; some may never arrive.
  size_t asked() const noexcept { return asked_; }
  // How many have entered the work so far (after finish(), in all).
  size_t arrived() const noexcept;
  // There is new work: helpers waiting for some run `work` again.
  void post() noexcept;
  // Whether helpers stay awake a few milliseconds once they leave this crew, for the next call to
  // find them running (the default), or park at once: where other work is running beside the call,
  // awake helpers would only take CPUs from it.
  void set_linger(bool linger) noexcept;
  // No helper enters `work` from now on; returns once none is inside it. Later calls do nothing.
  void finish() noexcept;

 private:
  CrewSlot* slot_ = nullptr;
  uint32_t generation_ = 0;
  size_t asked_ = 0;
  size_t arrived_ = 0;
};

// Keeps pool thread `helper` (as HelperWork::run is told it) out of crews for `ns` nanoseconds: the
// system stopped it in the middle of work, as a thread under a CPU quota of its own, or sharing a
// busy CPU, is stopped, and each crew it joins would wait for it.
void bench_helper(size_t helper, uint64_t ns) noexcept;

// Wakes up to `helpers` parked helpers for a crew that a call is about to start, once it has done
// what comes first (taken its memory, say): waking a parked thread can take longer than that.
// They go back to sleep if no crew comes for them.
void rouse_helpers(size_t helpers) noexcept;

// Runs `caller` on this thread while up to `helpers` pool threads each run `helper` once, and
// returns when `caller` has returned and no helper is inside `helper` any more. Helpers that have
// not started by then never do. Returns how many ran `helper`.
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

// How many helpers the pool may hold: the thread setting less the calling thread (the setting is
// never more than the CPUs this process may use). With a setting of 1 it is 0, and no thread is
// ever started.
size_t helper_limit() noexcept;

// Whether the host's own worker pool has been started (the binding queues work to start it before
// any call that may start helpers), and marking it so. Process-wide, like the pool.
bool host_pool_started() noexcept;
void note_host_pool_started() noexcept;

// Counts the shared shuffles running in the process while it lives, for calls that share only
// while they are alone.
class SharedShuffleCount {
 public:
  SharedShuffleCount() noexcept;
  ~SharedShuffleCount();
  SharedShuffleCount(const SharedShuffleCount&) = delete;
  SharedShuffleCount& operator=(const SharedShuffleCount&) = delete;
};
size_t shared_shuffles_running() noexcept;

// One turn of a short wait for another thread, kind to a sibling hyperthread.
void spin_pause() noexcept;
// Gives the CPU to another thread that is ready to run, if there is one.
void yield_thread() noexcept;

}  // namespace vshuffle::platform

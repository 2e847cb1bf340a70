#include "platform/threads.h"

#include <algorithm>
#include <atomic>
#include <new>

#include "platform/clock.h"
#include "platform/thread_setting.h"

#if defined(VSHUFFLE_THREADS_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#elif defined(VSHUFFLE_THREADS_POSIX)
#include <dlfcn.h>
#include <pthread.h>
#if defined(__linux__) || defined(__FreeBSD__)
#include <link.h>
#define VSHUFFLE_HAS_PHDR 1
#endif
#include <sched.h>

#include "platform/glibc_symbol_versions.h"
#endif

#if defined(__x86_64__) || defined(__i386__) || defined(_M_X64) || defined(_M_IX86)
#include <immintrin.h>
#endif

namespace vshuffle::platform {

void spin_pause() noexcept {
#if defined(_MSC_VER)
  YieldProcessor();
#elif defined(__x86_64__) || defined(__i386__)
  _mm_pause();
#elif defined(__aarch64__) || defined(__arm__)
  __asm__ __volatile__("yield");
#endif
}

void yield_thread() noexcept {
#if defined(VSHUFFLE_THREADS_WIN32)
  SwitchToThread();
#elif defined(VSHUFFLE_THREADS_POSIX)
  sched_yield();
#endif
}

size_t helper_limit() noexcept {
  if (!kHasThreads) return 0;
  return std::min(kMaxHelpers, std::min(thread_setting(), usable_cpus()) - 1);
}

namespace {

std::atomic<size_t> g_shared_shuffles{0};
std::atomic<bool> g_host_pool_started{false};

}  // namespace

bool host_pool_started() noexcept { return g_host_pool_started.load(std::memory_order_acquire); }
void note_host_pool_started() noexcept { g_host_pool_started.store(true, std::memory_order_release); }

SharedShuffleCount::SharedShuffleCount() noexcept { g_shared_shuffles.fetch_add(1, std::memory_order_relaxed); }
SharedShuffleCount::~SharedShuffleCount() { g_shared_shuffles.fetch_sub(1, std::memory_order_relaxed); }
size_t shared_shuffles_running() noexcept { return g_shared_shuffles.load(std::memory_order_relaxed); }

namespace {

#if defined(VSHUFFLE_THREADS_WIN32)

class Parker {
 public:
  void lock() noexcept { AcquireSRWLockExclusive(&lock_); }
  void unlock() noexcept { ReleaseSRWLockExclusive(&lock_); }
  void wait() noexcept { SleepConditionVariableSRW(&cond_, &lock_, INFINITE, 0); }
  void wake() noexcept { WakeConditionVariable(&cond_); }

 private:
  SRWLOCK lock_ = SRWLOCK_INIT;
  CONDITION_VARIABLE cond_ = CONDITION_VARIABLE_INIT;
};

#elif defined(VSHUFFLE_THREADS_POSIX)

class Parker {
 public:
  void lock() noexcept { pthread_mutex_lock(&lock_); }
  void unlock() noexcept { pthread_mutex_unlock(&lock_); }
  void wait() noexcept { pthread_cond_wait(&cond_, &lock_); }
  void wake() noexcept { pthread_cond_signal(&cond_); }

 private:
  pthread_mutex_t lock_ = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t cond_ = PTHREAD_COND_INITIALIZER;
};

#else

class Parker {
 public:
  void lock() noexcept {}
  void unlock() noexcept {}
  void wait() noexcept {}
  void wake() noexcept {}
};

#endif

constexpr uint32_t kNoSlot = UINT32_MAX;
constexpr size_t kSlots = 64;

enum HelperState : uint32_t { kIdle, kClaimed, kAssigned };

struct alignas(64) Helper {
  std::atomic<uint32_t> state{kIdle};
  // Which crew, valid while the state is kAssigned.
  std::atomic<uint32_t> slot{kNoSlot};
  std::atomic<uint32_t> generation{0};
  std::atomic<bool> sleeping{false};
  // Set to wake an idle helper ahead of a crew that is about to come.
  std::atomic<bool> roused{false};
  // A helper that the system stopped in the middle of a crew's work joins no crew before this time
  // (monotonic_ns).
  std::atomic<uint64_t> benched_until{0};
  Parker parker;
};

}  // namespace

// One crew's meeting point. Slots live as long as the process, so a helper that arrives late, or
// waits for more work, only ever looks at memory of the pool, never at the caller's.
class alignas(64) CrewSlot {
 public:
  std::atomic<bool> taken{false};
  // Changes each time the slot is taken: a helper asked by an earlier crew turns back.
  std::atomic<uint32_t> generation{0};
  std::atomic<bool> closed{true};
  std::atomic<uint32_t> attached{0};
  std::atomic<uint32_t> arrived{0};
  std::atomic<uint64_t> progress{0};
  std::atomic<uint32_t> sleepers{0};
  std::atomic<bool> linger{true};
  HelperWork work{};
};

namespace {

class Pool {
 public:
  Helper helpers[kMaxHelpers];
  CrewSlot slots[kSlots];
  // Helpers [0, started) have a thread.
  std::atomic<size_t> started{0};
  std::atomic<bool> starting{false};
  // The module could not be pinned: no helper ever starts.
  std::atomic<bool> unpinned{false};
  // After the system refused a thread, none is asked for before this time (monotonic_ns).
  std::atomic<uint64_t> retry_at{0};
};

// A refused thread says the system is short of threads or memory now (a thread limit that other
// processes fill, a container's pids.max): calls go on with the helpers there are, and a thread is
// asked for again once this long has passed, so that a passing shortage does not leave the process
// without helpers for good, and a lasting one costs one refused request a second.
constexpr uint64_t kRetryAfterNs = 1'000'000'000;

// Never destroyed: helpers may be asleep in it while the process exits. Null only when there was
// no memory for it, and then there are no helpers.
Pool* pool() noexcept {
  static Pool* const instance = new (std::nothrow) Pool;
  return instance;
}

template <class Done>
void spin_until(Done done, uint64_t spin_ns) noexcept {
  const uint64_t deadline = monotonic_ns() + spin_ns;
  for (unsigned k = 0; !done(); ++k) {
    spin_pause();
    if (k % 64 == 63 && monotonic_ns() > deadline) return;
  }
}

template <class Done>
void yield_until(Done done, uint64_t wait_ns) noexcept {
  const uint64_t deadline = monotonic_ns() + wait_ns;
  while (!done() && monotonic_ns() < deadline) yield_thread();
}

// Wakes `helper` if it is asleep; whatever it waits for must have been published before.
void wake(Helper& helper) noexcept {
  if (!helper.sleeping.load(std::memory_order_seq_cst)) return;
  helper.parker.lock();
  helper.parker.wake();
  helper.parker.unlock();
}

// Sleeps until `done()`, which the waker makes true before it calls wake().
template <class Done>
void sleep_until(Helper& helper, Done done) noexcept {
  helper.sleeping.store(true, std::memory_order_seq_cst);
  helper.parker.lock();
  while (!done()) helper.parker.wait();
  helper.parker.unlock();
  helper.sleeping.store(false, std::memory_order_relaxed);
}

void wake_crew(Pool& p, CrewSlot& slot, uint32_t generation) noexcept {
  if (slot.sleepers.load(std::memory_order_seq_cst) == 0) return;
  const size_t started = p.started.load(std::memory_order_acquire);
  const auto index = static_cast<uint32_t>(&slot - p.slots);
  for (size_t k = 0; k < started; ++k) {
    Helper& h = p.helpers[k];
    if (h.slot.load(std::memory_order_relaxed) == index && h.generation.load(std::memory_order_relaxed) == generation)
      wake(h);
  }
}

#if defined(VSHUFFLE_THREADS_WIN32) || defined(VSHUFFLE_THREADS_POSIX)

// How long a helper stays awake after its work, for the next call or round to find it running.
// Waking a parked thread costs tens of microseconds, about what a round of a long shuffle takes, and
// in a virtual machine whose idle CPUs halt, often milliseconds: a helper that arrives that late
// misses much of a call. After a short spin it yields instead, so that any other thread that is
// ready runs first; it parks after a few milliseconds without work.
constexpr uint64_t kIdleSpinNs = 200'000;
constexpr uint64_t kIdleYieldNs = 3'000'000;
constexpr uint64_t kWaitSpinNs = 100'000;

// The helper's part in one crew: run the work while the crew is open, and between runs wait
// outside it for more. Returns whether to stay awake a while after it.
bool serve(CrewSlot& slot, uint32_t generation, Helper& self) noexcept {
  bool first = true;
  const auto leave = [&] {
    return slot.generation.load(std::memory_order_relaxed) != generation || slot.linger.load(std::memory_order_relaxed);
  };
  for (;;) {
    const uint64_t seen = slot.progress.load(std::memory_order_seq_cst);
    slot.attached.fetch_add(1, std::memory_order_seq_cst);
    if (slot.closed.load(std::memory_order_seq_cst) || slot.generation.load(std::memory_order_acquire) != generation) {
      slot.attached.fetch_sub(1, std::memory_order_release);
      return leave();
    }
    if (first) slot.arrived.fetch_add(1, std::memory_order_relaxed);
    first = false;
    const bool again = slot.work.run(slot.work.context, static_cast<size_t>(&self - pool()->helpers));
    const bool linger = slot.linger.load(std::memory_order_relaxed);
    slot.attached.fetch_sub(1, std::memory_order_release);
    if (!again) return linger;
    const auto moved = [&] {
      return slot.progress.load(std::memory_order_seq_cst) != seen || slot.closed.load(std::memory_order_seq_cst) ||
             slot.generation.load(std::memory_order_relaxed) != generation;
    };
    spin_until(moved, kWaitSpinNs);
    if (moved()) continue;
    slot.sleepers.fetch_add(1, std::memory_order_seq_cst);
    sleep_until(self, moved);
    slot.sleepers.fetch_sub(1, std::memory_order_relaxed);
  }
}

void helper_main(Helper& self) noexcept {
  Pool& p = *pool();
  for (;;) {
    const auto assigned = [&] { return self.state.load(std::memory_order_seq_cst) == kAssigned; };
    spin_until(assigned, kIdleSpinNs);
    yield_until(assigned, kIdleYieldNs);
    if (!assigned()) {
      sleep_until(self, [&] { return assigned() || self.roused.load(std::memory_order_seq_cst); });
      self.roused.store(false, std::memory_order_relaxed);
      // Roused for a crew on its way: awake again for as long as after a crew.
      if (!assigned()) continue;
    }
    const uint32_t slot = self.slot.load(std::memory_order_relaxed);
    const uint32_t generation = self.generation.load(std::memory_order_relaxed);
    const bool linger = serve(p.slots[slot], generation, self);
    self.state.store(kIdle, std::memory_order_release);
    if (!linger) sleep_until(self, [&] { return assigned() || self.roused.load(std::memory_order_seq_cst); });
    self.roused.store(false, std::memory_order_relaxed);
  }
}

// The same on every system and C library (musl's default is 128 KiB, glibc's the stack limit, often
// 8 MiB), and ample for what helpers run: a piece of hashing, walking or copying with a few KiB of
// scratch.
constexpr size_t kHelperStackBytes = size_t{256} << 10;

#if defined(VSHUFFLE_THREADS_POSIX) && defined(VSHUFFLE_HAS_PHDR)
// The main program is never unloaded, and dlopen does not find it by its path.
bool in_main_program(const void* address) noexcept {
  struct Search {
    uintptr_t address;
    bool main;
  } search{reinterpret_cast<uintptr_t>(address), false};
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        auto* s = static_cast<Search*>(data);
        for (size_t k = 0; k < info->dlpi_phnum; ++k) {
          const auto& segment = info->dlpi_phdr[k];
          const uintptr_t start = info->dlpi_addr + segment.p_vaddr;
          if (segment.p_type == PT_LOAD && s->address >= start && s->address < start + segment.p_memsz) {
            s->main = info->dlpi_name == nullptr || info->dlpi_name[0] == '\0';
            return 1;
          }
        }
        return 0;
      },
      &search);
  return search.main;
}
#endif

// Node.js unloads an add-on that only a worker loaded when that worker ends, and a helper parked
// in the add-on's code would then run into memory that is gone. Before the first helper starts, the
// add-on is pinned: it stays loaded for the life of the process, as it does when the main thread
// loads it. Code linked into a program (the native tests) needs no pin. Without the pin no helper
// starts.
bool pin_module() noexcept {
#if defined(VSHUFFLE_THREADS_WIN32)
  HMODULE module = nullptr;
  return GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                            reinterpret_cast<LPCWSTR>(&helper_main), &module) != 0;
#else
  Dl_info info;
  if (dladdr(reinterpret_cast<void*>(&helper_main), &info) == 0 || info.dli_fname == nullptr) return false;
  // Never closed: the handle is the pin.
  if (dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE) != nullptr) return true;
#if defined(VSHUFFLE_HAS_PHDR)
  return in_main_program(reinterpret_cast<void*>(&helper_main));
#else
  return false;
#endif
#endif
}

#if defined(VSHUFFLE_THREADS_WIN32)

DWORD WINAPI thread_entry(void* helper) {
  helper_main(*static_cast<Helper*>(helper));
  return 0;
}

bool start_thread(Helper& helper) noexcept {
  HANDLE thread =
      CreateThread(nullptr, kHelperStackBytes, thread_entry, &helper, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (thread == nullptr) return false;
  CloseHandle(thread);
  return true;
}

#elif defined(VSHUFFLE_THREADS_POSIX)

void* thread_entry(void* helper) {
  helper_main(*static_cast<Helper*>(helper));
  return nullptr;
}

bool start_thread(Helper& helper) noexcept {
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return false;
  pthread_attr_setstacksize(&attributes, kHelperStackBytes);
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  const bool started = pthread_create(&thread, &attributes, thread_entry, &helper) == 0;
  pthread_attr_destroy(&attributes);
  return started;
}

#endif

#else

bool pin_module() noexcept { return false; }
bool start_thread(Helper&) noexcept { return false; }

#endif

void assign(Helper& helper, uint32_t slot, uint32_t generation) noexcept {
  helper.slot.store(slot, std::memory_order_relaxed);
  helper.generation.store(generation, std::memory_order_relaxed);
  helper.state.store(kAssigned, std::memory_order_seq_cst);
}

// Asks idle helpers first, then starts threads up to the limit; returns how many were asked.
size_t gather(Pool& p, size_t wanted, size_t limit, uint32_t slot, uint32_t generation) noexcept {
  size_t asked = 0;
  const size_t started = p.started.load(std::memory_order_acquire);
  uint64_t now = 0;
  for (size_t k = 0; k < started && asked < wanted; ++k) {
    Helper& h = p.helpers[k];
    const uint64_t benched_until = h.benched_until.load(std::memory_order_relaxed);
    if (benched_until != 0) {
      if (now == 0) now = monotonic_ns();
      if (now < benched_until) continue;
    }
    uint32_t idle = kIdle;
    if (!h.state.compare_exchange_strong(idle, kClaimed, std::memory_order_acquire)) continue;
    assign(h, slot, generation);
    wake(h);
    ++asked;
  }
  // One caller starts threads at a time; the others make do with the idle ones.
  if (asked == wanted || p.unpinned.load(std::memory_order_relaxed) ||
      p.started.load(std::memory_order_relaxed) >= limit)
    return asked;
  const uint64_t retry_at = p.retry_at.load(std::memory_order_relaxed);
  if (retry_at != 0 && monotonic_ns() < retry_at) return asked;
  if (p.starting.exchange(true, std::memory_order_acquire)) return asked;
  if (p.started.load(std::memory_order_relaxed) == 0 && !pin_module()) {
    p.unpinned.store(true, std::memory_order_relaxed);
    p.starting.store(false, std::memory_order_release);
    return asked;
  }
  for (size_t k = p.started.load(std::memory_order_relaxed); k < limit && asked < wanted; ++k) {
    Helper& h = p.helpers[k];
    h.state.store(kClaimed, std::memory_order_relaxed);
    assign(h, slot, generation);
    if (!start_thread(h)) {
      h.state.store(kIdle, std::memory_order_relaxed);
      // 0 stands for no refusal; a clock that reads 0 retries at once.
      p.retry_at.store(monotonic_ns() + kRetryAfterNs, std::memory_order_relaxed);
      break;
    }
    p.started.store(k + 1, std::memory_order_release);
    ++asked;
  }
  p.starting.store(false, std::memory_order_release);
  return asked;
}

}  // namespace

void Crew::start(size_t helpers, HelperWork work, bool beyond_setting) noexcept {
  const size_t limit = beyond_setting ? kMaxHelpers : helper_limit();
  helpers = std::min(helpers, limit);
  if (!kHasThreads || helpers == 0 || slot_ != nullptr) return;
  Pool* const found = pool();
  if (found == nullptr) return;
  Pool& p = *found;
  for (CrewSlot& slot : p.slots) {
    bool free = false;
    if (slot.taken.compare_exchange_strong(free, true, std::memory_order_acquire)) {
      slot_ = &slot;
      break;
    }
  }
  if (slot_ == nullptr) return;
  slot_->work = work;
  slot_->linger.store(true, std::memory_order_relaxed);
  slot_->arrived.store(0, std::memory_order_relaxed);
  slot_->progress.store(0, std::memory_order_relaxed);
  generation_ = slot_->generation.fetch_add(1, std::memory_order_release) + 1;
  slot_->closed.store(false, std::memory_order_seq_cst);
  asked_ = gather(p, helpers, limit, static_cast<uint32_t>(slot_ - p.slots), generation_);
}

size_t Crew::arrived() const noexcept {
  return slot_ == nullptr ? arrived_ : slot_->arrived.load(std::memory_order_relaxed);
}

void Crew::set_linger(bool linger) noexcept {
  if (slot_ != nullptr) slot_->linger.store(linger, std::memory_order_relaxed);
}

void Crew::post() noexcept {
  if (slot_ == nullptr) return;
  slot_->progress.fetch_add(1, std::memory_order_seq_cst);
  wake_crew(*pool(), *slot_, generation_);
}

void bench_helper(size_t helper, uint64_t ns) noexcept {
  Pool* const found = pool();
  if (found == nullptr || helper >= kMaxHelpers) return;
  found->helpers[helper].benched_until.store(monotonic_ns() + ns, std::memory_order_relaxed);
}

void Crew::finish() noexcept {
  if (slot_ == nullptr) return;
  slot_->closed.store(true, std::memory_order_seq_cst);
  wake_crew(*pool(), *slot_, generation_);
  // Only for helpers inside the work, which leave at their next check of the caller's progress.
  for (unsigned k = 0; slot_->attached.load(std::memory_order_seq_cst) != 0; ++k) {
    if (k < 4096)
      spin_pause();
    else
      yield_thread();
  }
  arrived_ = slot_->arrived.load(std::memory_order_relaxed);
  slot_->taken.store(false, std::memory_order_release);
  slot_ = nullptr;
}

void rouse_helpers(size_t helpers) noexcept {
  if (!kHasThreads || helpers == 0) return;
  Pool* const found = pool();
  if (found == nullptr) return;
  const size_t started = found->started.load(std::memory_order_acquire);
  size_t roused = 0;
  for (size_t k = 0; k < started && roused < helpers; ++k) {
    Helper& h = found->helpers[k];
    if (h.state.load(std::memory_order_relaxed) != kIdle) continue;
    ++roused;
    if (!h.sleeping.load(std::memory_order_relaxed)) continue;
    h.roused.store(true, std::memory_order_seq_cst);
    wake(h);
  }
}

size_t run_with_helpers(size_t helpers, Task helper, Task caller) noexcept {
  auto once = [](void* task, size_t) noexcept {
    const auto* t = static_cast<const Task*>(task);
    t->run(t->context);
    return false;
  };
  Crew crew(helpers, HelperWork{once, &helper});
  caller.run(caller.context);
  crew.finish();
  return crew.arrived();
}

}  // namespace vshuffle::platform

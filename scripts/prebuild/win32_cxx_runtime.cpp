// Two pieces of the C++ runtime, for the win32-x64 build alone (mingw-w64, posix threads), written
// on Win32 calls: the guards of function-local statics, and the per-thread record of exceptions in
// flight. libstdc++'s own are built on winpthreads (pthread_once, pthread_cond, and emulated TLS
// on pthread keys), whose thread object also holds thread cancellation and with it imports of
// SuspendThread and SetThreadContext: calls this binary never makes, which scanners read as a sign
// of malware. With these linked first, libstdc++'s and those winpthreads objects stay out.
#include <windows.h>

#include <cstdint>
#include <cstdlib>

namespace {

SRWLOCK guard_lock = SRWLOCK_INIT;
CONDITION_VARIABLE guard_changed = CONDITION_VARIABLE_INIT;

// The guard is the Itanium C++ ABI's 64-bit word: its first byte is set once the static is built
// (the compiler's inline check reads it with acquire order); the second marks a build under way.
std::uint8_t* guard_bytes(std::uint64_t* guard) { return reinterpret_cast<std::uint8_t*>(guard); }

bool built(const std::uint8_t* bytes) { return __atomic_load_n(bytes, __ATOMIC_ACQUIRE) != 0; }

// libstdc++'s __cxa_eh_globals on SEH targets.
struct ExceptionGlobals {
  void* caught_exceptions;
  unsigned int uncaught_exceptions;
};

DWORD exception_slot = TLS_OUT_OF_INDEXES;
INIT_ONCE exception_slot_once = INIT_ONCE_STATIC_INIT;

BOOL CALLBACK make_exception_slot(PINIT_ONCE, PVOID, PVOID*) {
  exception_slot = TlsAlloc();
  return exception_slot != TLS_OUT_OF_INDEXES;
}

}  // namespace

extern "C" int __cxa_guard_acquire(std::uint64_t* guard) {
  std::uint8_t* bytes = guard_bytes(guard);
  if (built(bytes)) return 0;
  AcquireSRWLockExclusive(&guard_lock);
  while (!built(bytes) && bytes[1] != 0) SleepConditionVariableSRW(&guard_changed, &guard_lock, INFINITE, 0);
  const bool ours = !built(bytes);
  if (ours) bytes[1] = 1;
  ReleaseSRWLockExclusive(&guard_lock);
  return ours ? 1 : 0;
}

extern "C" void __cxa_guard_release(std::uint64_t* guard) {
  std::uint8_t* bytes = guard_bytes(guard);
  AcquireSRWLockExclusive(&guard_lock);
  bytes[1] = 0;
  __atomic_store_n(bytes, 1, __ATOMIC_RELEASE);
  ReleaseSRWLockExclusive(&guard_lock);
  WakeAllConditionVariable(&guard_changed);
}

// Only an exception leaving a static's constructor calls this; the build has none, but the ABI
// has it beside the other two.
extern "C" void __cxa_guard_abort(std::uint64_t* guard) {
  AcquireSRWLockExclusive(&guard_lock);
  guard_bytes(guard)[1] = 0;
  ReleaseSRWLockExclusive(&guard_lock);
  WakeAllConditionVariable(&guard_changed);
}

// Only a throw reaches these (libstdc++'s operator new and its few throwing helpers; the add-on
// itself is built without exceptions), and nothing catches it: the process ends. A thread's record
// is allocated at its first throw and not freed at its end.
extern "C" void* __cxa_get_globals_fast() {
  if (!InitOnceExecuteOnce(&exception_slot_once, make_exception_slot, nullptr, nullptr)) std::abort();
  return TlsGetValue(exception_slot);
}

extern "C" void* __cxa_get_globals() {
  void* globals = __cxa_get_globals_fast();
  if (globals == nullptr) {
    globals = std::calloc(1, sizeof(ExceptionGlobals));
    if (globals == nullptr || !TlsSetValue(exception_slot, globals)) std::abort();
  }
  return globals;
}

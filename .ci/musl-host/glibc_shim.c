/* The test host's stand-in for the few glibc symbols that Debian's libstdc++.so.6 and libgcc_s.so.1
   ask for and musl lacks, so that the musl builds of Bun (which need a libstdc++.so.6, and Debian has
   no musl one) run with Debian's under Debian's musl loader, which preloads this. Built with zig cc
   for musl; also found under the name of glibc's dynamic loader (ld-linux-x86-64.so.2), which the x64
   libstdc++ names and musl does not take for itself. Part of the test host only, never of the
   package. */
#define _GNU_SOURCE
#include <locale.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/auxv.h>
#include <sys/random.h>
#include <time.h>

/* Not known to be single-threaded: libstdc++ then always takes the atomic paths. */
char __libc_single_threaded = 0;

/* libgcc's CPU model, read by __builtin_cpu_supports: no feature known. */
struct {
  unsigned int vendor, type, subtype, features[1];
} __cpu_model;
int __cpu_indicator_init(void) { return 0; }

size_t __strftime_l(char* out, size_t size, const char* format, const struct tm* time, locale_t locale) {
  return strftime_l(out, size, format, time, locale);
}

/* thread_local destructors are not run: nothing the test host runs relies on them. */
int __cxa_thread_atexit_impl(void (*destructor)(void*), void* object, void* dso) {
  (void)destructor;
  (void)object;
  (void)dso;
  return 0;
}

unsigned long __getauxval(unsigned long type) { return getauxval(type); }

uint32_t arc4random(void) {
  uint32_t value = 0;
  while (getrandom(&value, sizeof value, 0) != sizeof value) {
  }
  return value;
}

/* "Not found": the unwinder then has no frame data from here, which the test host never needs. */
int _dl_find_object(void* address, void* result) {
  (void)address;
  (void)result;
  return -1;
}

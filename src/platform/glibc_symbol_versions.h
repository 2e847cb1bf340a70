// Binds the thread calls that glibc 2.34 versioned anew, when it moved libpthread into libc, to
// their first version on each architecture, so that a binary built against a current glibc loads on
// glibc 2.17 and later. Each old version is the same function as the new one (glibc keeps it for
// programs linked before 2.34); only the name the binary asks the dynamic linker for changes.
//
// Include this header in every file that calls one of these. A call not listed here that a newer
// glibc has versioned anew shows up in the version needs that test/linux-binaries.test.mjs reads
// from each Linux binary: list it here if its first version is the same function (`objdump -T` of
// the cross libc.so.6 in /usr/<triple>/lib shows them all). pthread_cond_* do not belong here: their
// first version is an older, incompatible one, and they already bind to a version below 2.17.
//
// Not under the sanitizers, which intercept pthread_create by its plain name.
#pragma once

#if defined(__linux__) && defined(__has_include)
#if __has_include(<features.h>)
#include <features.h>
#endif
#endif

#include "platform/sanitized.h"

#if defined(__GLIBC__) && !defined(VSHUFFLE_SANITIZED)
#if defined(__x86_64__)
#define VSHUFFLE_GLIBC_FIRST "GLIBC_2.2.5"
#elif defined(__aarch64__) || (defined(__powerpc64__) && defined(__LITTLE_ENDIAN__))
#define VSHUFFLE_GLIBC_FIRST "GLIBC_2.17"
#elif defined(__s390x__)
#define VSHUFFLE_GLIBC_FIRST "GLIBC_2.2"
#endif
#endif

#if defined(VSHUFFLE_GLIBC_FIRST)
#define VSHUFFLE_FIRST_VERSION(name) __asm__(".symver " #name "," #name "@" VSHUFFLE_GLIBC_FIRST)
VSHUFFLE_FIRST_VERSION(pthread_create);
VSHUFFLE_FIRST_VERSION(pthread_join);
VSHUFFLE_FIRST_VERSION(pthread_detach);
VSHUFFLE_FIRST_VERSION(pthread_attr_setstacksize);
VSHUFFLE_FIRST_VERSION(pthread_once);
VSHUFFLE_FIRST_VERSION(pthread_key_create);
VSHUFFLE_FIRST_VERSION(pthread_key_delete);
VSHUFFLE_FIRST_VERSION(pthread_getspecific);
VSHUFFLE_FIRST_VERSION(pthread_setspecific);
VSHUFFLE_FIRST_VERSION(sem_init);
VSHUFFLE_FIRST_VERSION(sem_destroy);
VSHUFFLE_FIRST_VERSION(sem_wait);
VSHUFFLE_FIRST_VERSION(sem_post);
// From libdl before 2.34, which Node.js itself links where they are there.
VSHUFFLE_FIRST_VERSION(dlopen);
VSHUFFLE_FIRST_VERSION(dladdr);
#undef VSHUFFLE_FIRST_VERSION
#endif

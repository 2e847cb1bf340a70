// VSHUFFLE_SANITIZED: defined in a build under AddressSanitizer, ThreadSanitizer or
// MemorySanitizer, whose runtimes stand in for calls (pthread_create, operator new) by their plain
// names, which the pinning and the allocation functions in this folder must then leave alone.
#pragma once

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define VSHUFFLE_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VSHUFFLE_SANITIZED 1
#endif

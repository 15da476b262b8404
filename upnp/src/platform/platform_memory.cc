// platform_memory.cc - PlatformReleaseFreeMemory for the GNU C library.
#include "platform/platform_memory.h"

#include <cstdlib>  // defines __GLIBC__ on the GNU C library

#if defined(__GLIBC__)
#include <malloc.h>
#endif

// A sanitizer's allocator replaces the C library's: malloc_trim would only
// walk arenas that hold nothing of the program's, and doing it from a loop
// thread while threads come and go breaks the C library's arena bookkeeping
// (its thread-exit assertion on attached threads).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KORVANE_FOREIGN_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
#define KORVANE_FOREIGN_ALLOCATOR 1
#endif
#endif

void PlatformReleaseFreeMemory() {
#if defined(__GLIBC__) && !defined(KORVANE_FOREIGN_ALLOCATOR)
  // Trims the top of every arena and releases the whole free pages inside
  // them (madvise), leaving no padding.
  malloc_trim(0);
#endif
}

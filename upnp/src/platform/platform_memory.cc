// platform_memory.cc - PlatformReleaseFreeMemory for the GNU C library.
#include "platform/platform_memory.h"

#include <cstdlib>  // defines __GLIBC__ on the GNU C library

#if defined(__GLIBC__)
#include <malloc.h>
#endif

void PlatformReleaseFreeMemory() {
#if defined(__GLIBC__)
  // Trims the top of every arena and releases the whole free pages inside
  // them (madvise), leaving no padding.
  malloc_trim(0);
#endif
}

// platform_memory.h - giving freed heap memory back to the system.
//
// The C allocator keeps the memory of freed blocks for later allocations.
// After a burst that allocated much (a flood of requests, each parsed and
// then freed) the process would keep its peak size for good; a server
// calls PlatformReleaseFreeMemory once the burst is over.
#ifndef KORVANE_PLATFORM_PLATFORM_MEMORY_H
#define KORVANE_PLATFORM_PLATFORM_MEMORY_H

// Returns the free pages of every heap of the process to the system (the
// blocks in use stay where they are).  May take a few milliseconds on a
// large heap: call it when idle, not per request.  Thread-safe; does
// nothing where the allocator offers no such call.
void PlatformReleaseFreeMemory();

#endif  // KORVANE_PLATFORM_PLATFORM_MEMORY_H

// free_list.h - a small cache of fixed-size heap blocks.
//
// A FreeList hands out blocks of one size and keeps released blocks for
// reuse instead of returning them to the heap, so steady allocate-and-release
// traffic does not touch the allocator.  The cache keeps at most
// maxCached - 1 blocks (99 for the limit 100 the library uses).
//
// A FreeList does not lock: its owner provides mutual exclusion.
#ifndef KORVANE_THREADUTIL_FREE_LIST_H
#define KORVANE_THREADUTIL_FREE_LIST_H

#include <cstddef>

struct FreeList {
  void *head;          // first cached block or null; a cached block's first
                       // pointer-sized word links to the next cached block
  size_t elementSize;  // size of every block handed out
  int maxCached;       // cache limit; at most maxCached - 1 blocks are kept
  int cached;          // blocks currently cached
};

// Sets the fields with an empty cache.  Returns 0, or EINVAL for a null list.
int FreeList_init(FreeList *fl, size_t elementSize, int maxCached);

// Returns a block of elementSize bytes (contents not cleared): a cached one
// when there is one, else a new heap block.  Null for a null list or when the
// heap is exhausted.
void *FreeList_alloc(FreeList *fl);

// Gives a block back: it is cached when cached + 1 < maxCached, otherwise
// released to the heap.  A null block is ignored.  Returns 0, or EINVAL for a
// null list.
int FreeList_free(FreeList *fl, void *block);

// Releases every cached block to the heap and empties the cache.  The list
// may be used again afterwards.  Returns 0, or EINVAL for a null list.
int FreeList_destroy(FreeList *fl);

#endif  // KORVANE_THREADUTIL_FREE_LIST_H

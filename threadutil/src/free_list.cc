// free_list.cc - block cache behind LinkedList nodes, pool jobs and timer entries.
#include "free_list.h"

#include <cerrno>
#include <cstdlib>

namespace {

// A cached block's first word links to the next cached block, so every block
// is at least one pointer large whatever elementSize says.
size_t BlockSize(const FreeList *fl) {
  return fl->elementSize < sizeof(void *) ? sizeof(void *) : fl->elementSize;
}

}  // namespace

int FreeList_init(FreeList *fl, size_t elementSize, int maxCached) {
  if (fl == nullptr) return EINVAL;
  fl->head = nullptr;
  fl->elementSize = elementSize;
  fl->maxCached = maxCached;
  fl->cached = 0;
  return 0;
}

void *FreeList_alloc(FreeList *fl) {
  if (fl == nullptr) return nullptr;
  if (fl->head != nullptr) {
    void *block = fl->head;
    fl->head = *static_cast<void **>(block);
    --fl->cached;
    return block;
  }
  return std::malloc(BlockSize(fl));
}

int FreeList_free(FreeList *fl, void *block) {
  if (fl == nullptr) return EINVAL;
  if (block == nullptr) return 0;
  if (fl->cached + 1 < fl->maxCached) {
    *static_cast<void **>(block) = fl->head;
    fl->head = block;
    ++fl->cached;
  } else {
    std::free(block);
  }
  return 0;
}

int FreeList_destroy(FreeList *fl) {
  if (fl == nullptr) return EINVAL;
  while (fl->head != nullptr) {
    void *block = fl->head;
    fl->head = *static_cast<void **>(block);
    std::free(block);
  }
  fl->cached = 0;
  return 0;
}

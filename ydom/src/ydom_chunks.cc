// ydom_chunks.cc - chunks mapped from the system and their pool.
#include "ydom_chunks.h"

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

#include "mutex_guard.h"

namespace ydom {
namespace {

// Chunks kept for the next parses: up to 4 MiB of light ones, 32 MiB of
// heavy ones (lent back to the kernel).
constexpr int kLightKept = 64;
constexpr int kHeavyKept = 16;

struct Pool {
  PthreadMutex mu = PTHREAD_MUTEX_INITIALIZER;
  void *light[kLightKept] GUARDED_BY(mu);
  int lightCount GUARDED_BY(mu) = 0;
  void *heavy[kHeavyKept] GUARDED_BY(mu);
  int heavyCount GUARDED_BY(mu) = 0;
};

Pool gPool;

// The pool's lock is taken around fork, so that a child never inherits it
// held by a thread that does not exist there.  (Taken in one handler and
// released in another, so these two stay outside the analysis: they touch
// nothing the lock guards.)
void LockPool() { pthread_mutex_lock(&gPool.mu); }
void UnlockPool() { pthread_mutex_unlock(&gPool.mu); }
const int gForkHandlers = pthread_atfork(LockPool, UnlockPool, UnlockPool);

// The pooled chunks go back to the system when the library is unloaded (or
// the process exits).
struct PoolDrain {
  ~PoolDrain() {
    MutexGuard lock(&gPool.mu);
    while (gPool.lightCount > 0) Unmap(gPool.light[--gPool.lightCount], kLightChunk);
    while (gPool.heavyCount > 0) Unmap(gPool.heavy[--gPool.heavyCount], kHeavyChunk);
  }
  static void Unmap(void *chunk, size_t size);
};
PoolDrain gPoolDrain;

size_t PageSize() {
  static const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  return page;
}

void *MapAligned(size_t size) {
  // New mappings usually land next to the last one, so a chunk mapped
  // after another one is aligned already; else map twice the size and
  // keep the aligned middle.
  void *p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  if ((reinterpret_cast<uintptr_t>(p) & (size - 1)) == 0) return p;
  munmap(p, size);
  size_t span = 2 * size;
  p = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  auto base = reinterpret_cast<uintptr_t>(p);
  uintptr_t aligned = (base + size - 1) & ~(uintptr_t{size} - 1);
  size_t head = aligned - base;
  size_t tail = span - head - size;
  if (head != 0) munmap(p, head);
  if (tail != 0) munmap(reinterpret_cast<void *>(aligned + size), tail);
  return reinterpret_cast<void *>(aligned);
}

void PoolDrain::Unmap(void *chunk, size_t size) {
  MarkUsable(chunk, size);
  munmap(chunk, size);
}

}  // namespace

void *ChunkAcquire(ChunkKind kind) {
  (void)gForkHandlers;
  size_t size = ChunkSize(kind);
  void *c = nullptr;
  {
    MutexGuard lock(&gPool.mu);
    if (kind == ChunkKind::kLight) {
      if (gPool.lightCount > 0) c = gPool.light[--gPool.lightCount];
    } else if (gPool.heavyCount > 0) {
      c = gPool.heavy[--gPool.heavyCount];
    }
  }
  if (c != nullptr) {
    MarkUsable(c, size);
    return c;
  }
  c = MapAligned(size);
  if (c == nullptr) return nullptr;
#if defined(MADV_HUGEPAGE) && defined(MADV_NOHUGEPAGE)
  madvise(c, size, kind == ChunkKind::kHeavy ? MADV_HUGEPAGE : MADV_NOHUGEPAGE);
#endif
#ifdef MADV_POPULATE_WRITE
  // Older kernels refuse this; the pages then come at the first touch.
  if (kind == ChunkKind::kHeavy) madvise(c, size, MADV_POPULATE_WRITE);
#endif
  return c;
}

void ChunkRelease(void *chunk, ChunkKind kind) {
  size_t size = ChunkSize(kind);
  if (kind == ChunkKind::kHeavy) {
    // The pages stay mapped and are reused without faults, unless the
    // kernel needs them first.
#ifdef MADV_FREE
    madvise(chunk, size, MADV_FREE);
#endif
  }
  MarkUnused(chunk, size);
  bool kept = false;
  {
    MutexGuard lock(&gPool.mu);
    if (kind == ChunkKind::kLight) {
      if (gPool.lightCount < kLightKept) {
        gPool.light[gPool.lightCount++] = chunk;
        kept = true;
      }
    } else if (gPool.heavyCount < kHeavyKept) {
      gPool.heavy[gPool.heavyCount++] = chunk;
      kept = true;
    }
  }
  if (!kept) {
    MarkUsable(chunk, size);
    munmap(chunk, size);
  }
}

bool ChunkPunchHole(char *from, char *to, ChunkHole *hole) {
  uintptr_t page = PageSize();
  uintptr_t a = (reinterpret_cast<uintptr_t>(from) + page - 1) & ~(page - 1);
  uintptr_t b = reinterpret_cast<uintptr_t>(to) & ~(page - 1);
  if (b <= a) return false;
  MarkUsable(reinterpret_cast<void *>(a), b - a);
  if (munmap(reinterpret_cast<void *>(a), b - a) != 0) return false;
  hole->from = reinterpret_cast<char *>(a);
  hole->to = reinterpret_cast<char *>(b);
  return true;
}

void ChunkReleaseHoled(void *chunk, const ChunkHole *holes, int count) {
  // Unmaps what lies between the holes, in address order.
  char *at = static_cast<char *>(chunk);
  char *end = at + kHeavyChunk;
  ChunkHole sorted[2] = {};
  for (int i = 0; i < count && i < 2; ++i) sorted[i] = holes[i];
  if (count == 2 && sorted[1].from < sorted[0].from) {
    ChunkHole t = sorted[0];
    sorted[0] = sorted[1];
    sorted[1] = t;
  }
  for (int i = 0; i <= count && i <= 2; ++i) {
    char *stop = i < count ? sorted[i].from : end;
    if (stop > at) {
      MarkUsable(at, static_cast<size_t>(stop - at));
      munmap(at, static_cast<size_t>(stop - at));
    }
    if (i < count) at = sorted[i].to;
  }
}

void *MapBlock(size_t bytes, size_t *mapped) {
  size_t page = PageSize();
  if (bytes > SIZE_MAX - page) return nullptr;
  size_t n = (bytes + page - 1) & ~(page - 1);
  void *p = mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  *mapped = n;
  return p;
}

void UnmapBlock(void *block, size_t mapped) { munmap(block, mapped); }

}  // namespace ydom

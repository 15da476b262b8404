// ydom_chunks.cc - chunks mapped from the system and their pool.
#include "ydom_chunks.h"

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace ydom {
namespace {

// Chunks kept for the next parses.  Light chunks hold the few pages small
// documents touched; heavy ones up to 64 MiB of lent-back pages.
constexpr int kLightKept = 16;
constexpr int kHeavyKept = 32;

struct Pool {
  pthread_mutex_t mu = PTHREAD_MUTEX_INITIALIZER;
  void *light[kLightKept];
  int lightCount = 0;
  void *heavy[kHeavyKept];
  int heavyCount = 0;
};

Pool gPool;

// The pool's lock is taken around fork, so that a child never inherits it
// held by a thread that does not exist there.
void LockPool() { pthread_mutex_lock(&gPool.mu); }
void UnlockPool() { pthread_mutex_unlock(&gPool.mu); }
const int gForkHandlers = pthread_atfork(LockPool, UnlockPool, UnlockPool);

// The pooled chunks go back to the system when the library is unloaded (or
// the process exits).
struct PoolDrain {
  ~PoolDrain() {
    pthread_mutex_lock(&gPool.mu);
    while (gPool.lightCount > 0) Unmap(gPool.light[--gPool.lightCount]);
    while (gPool.heavyCount > 0) Unmap(gPool.heavy[--gPool.heavyCount]);
    pthread_mutex_unlock(&gPool.mu);
  }
  static void Unmap(void *chunk);
};
PoolDrain gPoolDrain;

size_t PageSize() {
  static const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  return page;
}

void *MapAligned() {
  // Map twice the size and keep the aligned middle.
  size_t span = 2 * kChunkSize;
  void *p = mmap(nullptr, span, PROT_READ | PROT_WRITE,
                 MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  auto base = reinterpret_cast<uintptr_t>(p);
  uintptr_t aligned = (base + kChunkSize - 1) & ~(uintptr_t{kChunkSize} - 1);
  size_t head = aligned - base;
  size_t tail = span - head - kChunkSize;
  if (head != 0) munmap(p, head);
  if (tail != 0) munmap(reinterpret_cast<void *>(aligned + kChunkSize), tail);
  return reinterpret_cast<void *>(aligned);
}

void PoolDrain::Unmap(void *chunk) {
  MarkUsable(chunk, kChunkSize);
  munmap(chunk, kChunkSize);
}

}  // namespace

void *ChunkAcquire(ChunkKind kind) {
  (void)gForkHandlers;
  void *c = nullptr;
  pthread_mutex_lock(&gPool.mu);
  if (kind == ChunkKind::kLight) {
    if (gPool.lightCount > 0) c = gPool.light[--gPool.lightCount];
  } else if (gPool.heavyCount > 0) {
    c = gPool.heavy[--gPool.heavyCount];
  }
  pthread_mutex_unlock(&gPool.mu);
  if (c != nullptr) {
    MarkUsable(c, kChunkSize);
    return c;
  }
  c = MapAligned();
  if (c == nullptr) return nullptr;
#if defined(MADV_HUGEPAGE) && defined(MADV_NOHUGEPAGE)
  madvise(c, kChunkSize,
          kind == ChunkKind::kHeavy ? MADV_HUGEPAGE : MADV_NOHUGEPAGE);
#endif
#ifdef MADV_POPULATE_WRITE
  // Older kernels refuse this; the pages then come at the first touch.
  if (kind == ChunkKind::kHeavy) madvise(c, kChunkSize, MADV_POPULATE_WRITE);
#endif
  return c;
}

void ChunkRelease(void *chunk, ChunkKind kind) {
  if (kind == ChunkKind::kHeavy) {
    // The pages stay mapped and are reused without faults, unless the
    // kernel needs them first.
#ifdef MADV_FREE
    madvise(chunk, kChunkSize, MADV_FREE);
#endif
  }
  MarkUnused(chunk, kChunkSize);
  pthread_mutex_lock(&gPool.mu);
  bool kept = false;
  if (kind == ChunkKind::kLight) {
    if (gPool.lightCount < kLightKept) {
      gPool.light[gPool.lightCount++] = chunk;
      kept = true;
    }
  } else if (gPool.heavyCount < kHeavyKept) {
    gPool.heavy[gPool.heavyCount++] = chunk;
    kept = true;
  }
  pthread_mutex_unlock(&gPool.mu);
  if (!kept) {
    MarkUsable(chunk, kChunkSize);
    munmap(chunk, kChunkSize);
  }
}

void ChunkPunchHole(char *from, char *to, char **holeFrom, char **holeTo) {
  uintptr_t page = PageSize();
  uintptr_t a = (reinterpret_cast<uintptr_t>(from) + page - 1) & ~(page - 1);
  uintptr_t b = reinterpret_cast<uintptr_t>(to) & ~(page - 1);
  *holeFrom = *holeTo = from;
  if (b <= a) return;
  if (munmap(reinterpret_cast<void *>(a), b - a) != 0) return;
  *holeFrom = reinterpret_cast<char *>(a);
  *holeTo = reinterpret_cast<char *>(b);
}

void ChunkReleaseHoled(void *chunk, char *holeFrom, char *holeTo) {
  char *base = static_cast<char *>(chunk);
  char *end = base + kChunkSize;
  if (holeFrom == holeTo) {
    MarkUsable(base, kChunkSize);
    munmap(chunk, kChunkSize);
    return;
  }
  if (holeFrom > base) {
    MarkUsable(base, static_cast<size_t>(holeFrom - base));
    munmap(base, static_cast<size_t>(holeFrom - base));
  }
  if (end > holeTo) {
    MarkUsable(holeTo, static_cast<size_t>(end - holeTo));
    munmap(holeTo, static_cast<size_t>(end - holeTo));
  }
}

void *MapBlock(size_t bytes, size_t *mapped) {
  size_t page = PageSize();
  if (bytes > SIZE_MAX - page) return nullptr;
  size_t n = (bytes + page - 1) & ~(page - 1);
  void *p = mmap(nullptr, n, PROT_READ | PROT_WRITE,
                 MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  *mapped = n;
  return p;
}

void UnmapBlock(void *block, size_t mapped) { munmap(block, mapped); }

}  // namespace ydom

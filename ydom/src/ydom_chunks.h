// ydom_chunks.h - the memory of parsed documents, straight from the system.
//
// A parsed document lives in chunks: blocks aligned to their size, mapped
// with mmap, so that the time and the memory of a parse do not depend on
// what the rest of the process did with malloc (a heap full of another
// library's freed blocks makes malloc slow for its next caller, and a
// trimmed heap gives back fresh pages that fault one by one).  Chunks come
// in two kinds:
//   light  64 KiB, for small documents (and the first part of the others):
//          no huge pages, so a document of a few kilobytes holds a few
//          pages, and keeping many small documents costs little address
//          space and commit charge;
//   heavy  2 MiB, for large documents: transparent huge pages are asked
//          for, so 2 MiB cost one fault instead of 512, and a new chunk is
//          filled in by one call (where the kernel has it) rather than
//          fault by fault, since the document is about to write all of it.
// A chunk given back is kept in a small process-wide pool for the next
// parse (heavy ones with their pages lent back to the kernel, which may take
// them when memory is short); beyond the pool's limit it goes back to the
// system.  The pool has one mutex, held for a push or a pop only, and it is
// safe across fork.
//
// Larger blocks (a string of megabytes, the stack of a very deep document)
// are mapped on their own (MapBlock) and go straight back (UnmapBlock).
#ifndef KORVANE_YDOM_CHUNKS_H
#define KORVANE_YDOM_CHUNKS_H

#include <cstddef>

#if defined(__SANITIZE_ADDRESS__)
#define KORVANE_YDOM_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KORVANE_YDOM_ASAN 1
#endif
#endif
#ifdef KORVANE_YDOM_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace ydom {

// Under AddressSanitizer, memory of the library's own allocators that is
// not in use (pooled chunks, freed nodes of a region) is marked so, and any
// access to it is reported as it would be for malloc'd memory.
inline void MarkUnused(const void *p, size_t n) {
#ifdef KORVANE_YDOM_ASAN
  ASAN_POISON_MEMORY_REGION(p, n);
#else
  (void)p;
  (void)n;
#endif
}
inline void MarkUsable(const void *p, size_t n) {
#ifdef KORVANE_YDOM_ASAN
  ASAN_UNPOISON_MEMORY_REGION(p, n);
#else
  (void)p;
  (void)n;
#endif
}

enum class ChunkKind { kLight, kHeavy };

constexpr size_t kLightChunk = size_t{64} << 10;
constexpr size_t kHeavyChunk = size_t{2} << 20;

constexpr size_t ChunkSize(ChunkKind kind) {
  return kind == ChunkKind::kLight ? kLightChunk : kHeavyChunk;
}

// A chunk of ChunkSize(kind) bytes aligned to its size; null when the
// system has no memory.  Its bytes are not cleared.
void *ChunkAcquire(ChunkKind kind);

// Gives a whole chunk back (to the pool or the system).
void ChunkRelease(void *chunk, ChunkKind kind);

// Pages given back inside a chunk.
struct ChunkHole {
  char *from;
  char *to;
};

// Gives the pages of [from, to) inside a heavy chunk back to the system
// (`from` and `to` rounded inwards to whole pages); false when that leaves
// no whole page.  The chunk must then be released with ChunkReleaseHoled
// and its holes.
bool ChunkPunchHole(char *from, char *to, ChunkHole *hole);
void ChunkReleaseHoled(void *chunk, const ChunkHole *holes, int count);

// A block of at least `bytes` bytes mapped on its own (page-aligned, not
// cleared), or null; *mapped receives its mapped size.
void *MapBlock(size_t bytes, size_t *mapped);
void UnmapBlock(void *block, size_t mapped);

}  // namespace ydom

#endif  // KORVANE_YDOM_CHUNKS_H

// ydom_arena.h - bump allocation on chunks.
//
// An Arena hands out memory from chunks (ydom_chunks.h) in two streams,
// each a pointer moving up: records (8-aligned) and strings (unaligned),
// so that neither wastes bytes on the other's alignment and both lie in
// the order they were made, the order in which a tree is read again.  The
// first chunk holds the start of both streams (records in its first three
// quarters); a stream that runs out takes a chunk of its own.  Blocks too
// large for a chunk are mapped on their own.  Nothing is freed before the
// whole arena is released.
//
// The first chunk is of the kind asked for; an arena that started light
// takes a few more light chunks, then heavy ones.  Every chunk starts with
// a ChunkHeader naming the arena's owner, so that the owner of any record
// is found from its address.
//
// Out of memory is thrown as std::bad_alloc; the parser catches it.
#ifndef KORVANE_YDOM_ARENA_H
#define KORVANE_YDOM_ARENA_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "ydom_chunks.h"

namespace ydom {

struct ChunkHeader {
  void *owner;        // the block reserved by Arena::Start (a Region for
                      // documents)
  ChunkHeader *next;  // the arena's chunks, newest first
  ChunkKind kind;
  int holes;  // page ranges given back inside the chunk
  ChunkHole hole[2];
};

// A block mapped on its own, with this record at its start.
struct BigBlock {
  BigBlock *next;
  size_t mapped;
};

class Arena {
 public:
  static constexpr size_t kAlign = 8;
  // Light chunks an arena takes before it goes on with heavy ones.
  static constexpr int kLightChunks = 4;

  Arena() = default;
  Arena(const Arena &) = delete;
  Arena &operator=(const Arena &) = delete;
  // Takes over another arena's chunks (which then owns none).
  Arena(Arena &&o) noexcept { *this = static_cast<Arena &&>(o); }
  Arena &operator=(Arena &&o) noexcept {
    owner_ = o.owner_;
    chunks_ = o.chunks_;
    big_ = o.big_;
    records_ = o.records_;
    bytes_ = o.bytes_;
    kind_ = o.kind_;
    lightChunks_ = o.lightChunks_;
    o.chunks_ = nullptr;
    o.big_ = nullptr;
    o.records_ = o.bytes_ = Stream();
    return *this;
  }

  // Takes the first chunk and reserves `reserve` bytes at its start, which
  // every chunk header of the arena then names as its owner.  Returns the
  // reserved bytes, or null when out of memory.
  void *Start(ChunkKind kind, size_t reserve);

  // Starts on a buffer of the caller (8-aligned), whose last `bytes` bytes
  // are for the string stream; the arena uses it before any chunk and never
  // gives it back.  For arenas that ChunkOf is never asked about.
  void StartOn(void *buffer, size_t size, size_t bytes) {
    char *b = static_cast<char *>(buffer);
    records_.cur = b;
    records_.end = bytes_.cur = b + ((size - bytes) & ~size_t{7});
    bytes_.end = b + size;
  }

  // n bytes, 8-aligned (n a multiple of 8 keeps the next one aligned).
  void *Record(size_t n) {
    if (static_cast<size_t>(records_.end - records_.cur) < n) return Refill(&records_, n);
    void *p = records_.cur;
    records_.cur += n;
    return p;
  }

  // n bytes, unaligned.
  char *Bytes(size_t n) {
    if (static_cast<size_t>(bytes_.end - bytes_.cur) < n) return Refill(&bytes_, n);
    char *p = bytes_.cur;
    bytes_.cur += n;
    return p;
  }

  // A NUL-terminated copy of n bytes of s.
  char *Copy(const char *s, size_t n) {
    char *p = Bytes(n + 1);
    std::memcpy(p, s, n);
    p[n] = '\0';
    return p;
  }

  // Whether the last record handed out lies in a heavy chunk.
  bool InHeavyChunk() const { return records_.chunk->kind == ChunkKind::kHeavy; }

  // Gives back the untouched ends of both streams in heavy chunks: nothing
  // is allocated from the arena afterwards.
  void Seal();

  // Gives every chunk and block back.  The arena must not be used again
  // (except by Start).  The first chunk, which may hold the arena itself,
  // goes last.
  void Release();

  // The chunk that holds a record of an arena, given the chunk's kind.
  static ChunkHeader *ChunkOf(const void *p, ChunkKind kind) {
    return reinterpret_cast<ChunkHeader *>(reinterpret_cast<uintptr_t>(p) &
                                           ~(uintptr_t{ChunkSize(kind)} - 1));
  }

 private:
  struct Stream {
    char *cur = nullptr;
    char *end = nullptr;
    ChunkHeader *chunk = nullptr;  // null while in the caller's buffer
  };

  // n bytes from a new chunk for the stream (or a block of their own).
  char *Refill(Stream *s, size_t n);
  void *Big(size_t n);
  ChunkHeader *NewChunk();
  // The kind of the next chunk; blocks above a quarter of its size are
  // mapped on their own.
  ChunkKind NextKind() const {
    if (chunks_ == nullptr) return kind_;
    return kind_ == ChunkKind::kLight && lightChunks_ < kLightChunks ? ChunkKind::kLight
                                                                     : ChunkKind::kHeavy;
  }
  // Shares [from, to) between the two streams.
  void Split(char *from, char *to) {
    char *mid = from + ((static_cast<size_t>(to - from) / 4 * 3) & ~size_t{7});
    records_.cur = from;
    records_.end = mid;
    bytes_.cur = mid;
    bytes_.end = to;
  }
  void SealStream(Stream *s);

  void *owner_ = nullptr;
  ChunkHeader *chunks_ = nullptr;
  BigBlock *big_ = nullptr;
  Stream records_;
  Stream bytes_;
  ChunkKind kind_ = ChunkKind::kLight;  // of the first chunk
  int lightChunks_ = 0;
};

// A growable array of trivially copyable T in an arena: growth copies into
// a block twice as large and leaves the old one to the arena.
template <typename T>
class ArenaVector {
 public:
  explicit ArenaVector(Arena *a) : arena_(a) {}
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  T &operator[](size_t i) { return data_[i]; }
  const T &operator[](size_t i) const { return data_[i]; }
  T &back() { return data_[size_ - 1]; }
  void push_back(const T &v) {
    if (size_ == cap_) Grow();
    data_[size_++] = v;
  }
  void pop_back() { --size_; }
  void resize_down(size_t n) { size_ = n; }

 private:
  void Grow() {
    size_t cap = cap_ ? cap_ * 2 : 16;
    T *d = static_cast<T *>(arena_->Record((cap * sizeof(T) + 7) & ~size_t{7}));
    if (size_ != 0) std::memcpy(static_cast<void *>(d), data_, size_ * sizeof(T));
    data_ = d;
    cap_ = cap;
  }
  Arena *arena_;
  T *data_ = nullptr;
  size_t size_ = 0;
  size_t cap_ = 0;
};

}  // namespace ydom

#endif  // KORVANE_YDOM_ARENA_H

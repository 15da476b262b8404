// ydom_arena.cc - bump allocation on chunks.
#include "ydom_arena.h"

#include <new>

namespace ydom {
namespace {

constexpr size_t kHeaderBytes =
    (sizeof(ChunkHeader) + Arena::kAlign - 1) & ~(Arena::kAlign - 1);

// Below this many untouched bytes sealing leaves the chunk as it is.
constexpr size_t kSealMinimum = 64 * 1024;

}  // namespace

bool Arena::NewChunk() {
  ChunkKind kind = NextKind();
  void *c = ChunkAcquire(kind);
  if (c == nullptr) return false;
  auto *h = static_cast<ChunkHeader *>(c);
  h->owner = owner_;
  h->next = chunks_;
  h->holeFrom = h->holeTo = nullptr;
  h->kind = kind;
  chunks_ = h;
  if (kind == ChunkKind::kLight) ++lightChunks_;
  cur_ = static_cast<char *>(c) + kHeaderBytes;
  top_ = static_cast<char *>(c) + ChunkSize(kind);
  return true;
}

void *Arena::Start(ChunkKind kind, size_t reserve) {
  kind_ = kind;
  if (!NewChunk()) return nullptr;
  void *p = cur_;
  cur_ += (reserve + kAlign - 1) & ~(kAlign - 1);
  owner_ = p;
  chunks_->owner = p;
  return p;
}

void *Arena::Big(size_t n) {
  size_t mapped = 0;
  size_t head = (sizeof(BigBlock) + kAlign - 1) & ~(kAlign - 1);
  if (n > SIZE_MAX - head) throw std::bad_alloc();
  void *m = MapBlock(head + n, &mapped);
  if (m == nullptr) throw std::bad_alloc();
  auto *b = static_cast<BigBlock *>(m);
  b->next = big_;
  b->mapped = mapped;
  big_ = b;
  return static_cast<char *>(m) + head;
}

void *Arena::RecordSlow(size_t n) {
  if (n > ChunkSize(NextKind()) / 4) return Big(n);
  if (!NewChunk()) throw std::bad_alloc();
  void *p = cur_;
  cur_ += n;
  return p;
}

char *Arena::BytesSlow(size_t n) {
  if (n > ChunkSize(NextKind()) / 4) return static_cast<char *>(Big(n));
  if (!NewChunk()) throw std::bad_alloc();
  top_ -= n;
  return top_;
}

void Arena::Seal() {
  ChunkHeader *h = chunks_;
  if (h == nullptr || h->kind != ChunkKind::kHeavy) return;
  if (static_cast<size_t>(top_ - cur_) < kSealMinimum) return;
  ChunkPunchHole(cur_, top_, &h->holeFrom, &h->holeTo);
  top_ = cur_;  // nothing more comes from this chunk
}

void Arena::Release() {
  while (big_ != nullptr) {
    BigBlock *next = big_->next;
    UnmapBlock(big_, big_->mapped);
    big_ = next;
  }
  ChunkHeader *h = chunks_;
  chunks_ = nullptr;
  cur_ = top_ = nullptr;
  while (h != nullptr) {
    // Read everything needed before the chunk goes: it may hold this
    // arena.
    ChunkHeader *next = h->next;
    ChunkKind kind = h->kind;
    char *from = h->holeFrom;
    char *to = h->holeTo;
    if (from != to) {
      ChunkReleaseHoled(h, from, to);
    } else {
      ChunkRelease(h, kind);
    }
    h = next;
  }
}

}  // namespace ydom

// ydom_arena.cc - bump allocation on chunks.
#include "ydom_arena.h"

#include <new>

namespace ydom {
namespace {

// Carves memory out of chunks and large mapped blocks, and gives it all back in one pass. Start
// must come before records whose owner will be looked up, because it reserves the block that later
// chunk headers name. After that, Refill runs when a stream is too short, and takes either a chunk
// or a block of its own. Chunks and blocks sit on two lists that Release walks.
constexpr size_t kHeaderBytes = (sizeof(ChunkHeader) + Arena::kAlign - 1) & ~(Arena::kAlign - 1);

// Below this many untouched bytes sealing leaves a stream's end as it is.
constexpr size_t kSealMinimum = 64 * 1024;

}  // namespace

ChunkHeader *Arena::NewChunk() {
  ChunkKind kind = NextKind();
  void *c = ChunkAcquire(kind);
  if (c == nullptr) throw std::bad_alloc();
  auto *h = static_cast<ChunkHeader *>(c);
  h->owner = owner_;
  h->next = chunks_;
  h->kind = kind;
  h->holes = 0;
  // Linking at the front leaves the first chunk at the tail, so Release reaches it last.
  chunks_ = h;
  if (kind == ChunkKind::kLight) ++lightChunks_;
  return h;
}

void *Arena::Start(ChunkKind kind, size_t reserve) {
  kind_ = kind;
  ChunkHeader *h;
  try {
    h = NewChunk();
  } catch (const std::bad_alloc &) {
    return nullptr;
  }
  char *base = reinterpret_cast<char *>(h);
  char *p = base + kHeaderBytes;
  // The reserve is rounded up to keep records aligned: 100 bytes take 104.
  Split(p + ((reserve + kAlign - 1) & ~(kAlign - 1)), base + ChunkSize(kind));
  records_.chunk = bytes_.chunk = h;
  owner_ = p;
  // NewChunk stamped this header before owner_ was known, so it is set again here.
  h->owner = p;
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

char *Arena::Refill(Stream *s, size_t n) {
  // A stream that moves on drops fewer than n bytes, so this limit keeps the loss below a quarter
  // chunk.
  if (n > ChunkSize(NextKind()) / 4) return static_cast<char *>(Big(n));
  ChunkHeader *h = NewChunk();
  char *base = reinterpret_cast<char *>(h);
  s->chunk = h;
  s->cur = base + kHeaderBytes + n;
  s->end = base + ChunkSize(h->kind);
  return base + kHeaderBytes;
}

void Arena::SealStream(Stream *s) {
  ChunkHeader *h = s->chunk;
  // Both streams may still share the first chunk, hence room for two holes.
  if (h == nullptr || h->kind != ChunkKind::kHeavy || h->holes >= 2) return;
  if (static_cast<size_t>(s->end - s->cur) < kSealMinimum) return;
  if (ChunkPunchHole(s->cur, s->end, &h->hole[h->holes])) ++h->holes;
  s->end = s->cur;  // nothing more comes from this stream
}

void Arena::Seal() {
  SealStream(&records_);
  SealStream(&bytes_);
}

void Arena::Release() {
  while (big_ != nullptr) {
    BigBlock *next = big_->next;
    UnmapBlock(big_, big_->mapped);
    big_ = next;
  }
  ChunkHeader *h = chunks_;
  chunks_ = nullptr;
  records_ = bytes_ = Stream();
  while (h != nullptr) {
    // Read everything needed before the chunk goes: it may hold this
    // arena.
    ChunkHeader *next = h->next;
    if (h->holes != 0) {
      ChunkHole holes[2] = {h->hole[0], h->hole[1]};
      ChunkReleaseHoled(h, holes, h->holes);
    } else {
      ChunkRelease(h, h->kind);
    }
    h = next;
  }
}

}  // namespace ydom

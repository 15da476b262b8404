// ydom_alloc.cc - node blocks and parse regions.
#include "ydom_alloc.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include <sys/mman.h>

namespace ydom {

char kNameDocument[] = "#document";
char kNameText[] = "#text";
char kNameCdata[] = "#cdata-section";

namespace {

constexpr size_t kAlign = 8;
inline size_t AlignUp(size_t n) { return (n + kAlign - 1) & ~(kAlign - 1); }


constexpr size_t kMinChunk = 4096;
constexpr size_t kMaxChunk = 4u << 20;

}  // namespace

struct Chunk {
  Chunk *next;
  size_t size;  // usable bytes after the chunk record
};

namespace {

constexpr size_t kHugePage = 2u << 20;

// Memory for a chunk of at least *bytes bytes; *bytes receives the size
// obtained.  Chunks of huge-page size are rounded to whole huge pages,
// aligned to them and offered to the kernel for transparent huge pages,
// which turns the thousands of page faults of a large document into a few.
void *NewChunkMemory(size_t *bytes) {
  if (*bytes < kHugePage) return std::malloc(*bytes);
  void *p = nullptr;
  size_t rounded = (*bytes + kHugePage - 1) & ~(kHugePage - 1);
  if (posix_memalign(&p, kHugePage, rounded) != 0) return std::malloc(*bytes);
#ifdef MADV_HUGEPAGE
  madvise(p, rounded, MADV_HUGEPAGE);
#endif
  *bytes = rounded;
  return p;
}

void DestroyRegion(Region *r) {
  Chunk *c = r->chunks;
  while (c != nullptr) {
    Chunk *next = c->next;
    std::free(c);
    c = next;
  }
  std::free(r);
}

}  // namespace

bool FreePristineDocument(YDOM_Node *n) {
  if (n == nullptr || n->nodeType != YDOM_DOCUMENT_NODE) return false;
  Region *r = Header(n)->region;
  if (r == nullptr || !r->pristine || r->document != n) return false;
  DestroyRegion(r);
  return true;
}

static_assert(sizeof(NodeHeader) % kAlign == 0, "header keeps alignment");

void NodeInit::Set(StringField f, const char *s) {
  Set(f, s, s ? std::strlen(s) : 0, false);
}

DOMString *FieldPtr(YDOM_Node *n, StringField f) {
  switch (f) {
    case kFieldName: return &n->nodeName;
    case kFieldValue: return &n->nodeValue;
    case kFieldNamespace: return &n->namespaceURI;
    case kFieldPrefix: return &n->prefix;
    case kFieldLocal: return &n->localName;
    case kFieldTag: return &reinterpret_cast<YDOM_Element *>(n)->tagName;
    default: return nullptr;
  }
}

size_t RecordSizeFor(int nodeType) {
  switch (nodeType) {
    case YDOM_ELEMENT_NODE: return sizeof(YDOM_Element);
    case YDOM_ATTRIBUTE_NODE: return sizeof(YDOM_Attr);
    default: return sizeof(YDOM_Node);
  }
}

YDOM_Node *NewNode(Region *region, int nodeType, const NodeInit &init) {
  size_t rec = RecordSizeFor(nodeType);
  size_t total = sizeof(NodeHeader) + rec;
  for (int f = 0; f < static_cast<int>(kFieldCount); ++f) {
    if (init.str[f] != nullptr && !init.borrow[f]) total += init.len[f] + 1;
  }
  char *block;
  if (region != nullptr) {
    block = static_cast<char *>(RegionAlloc(region, total));
  } else {
    block = static_cast<char *>(std::malloc(total));
  }
  if (block == nullptr) return nullptr;
  std::memset(block, 0, sizeof(NodeHeader) + rec);
  auto *hdr = reinterpret_cast<NodeHeader *>(block);
  hdr->region = region;
  hdr->recordSize = static_cast<uint32_t>(rec);
  if (region != nullptr) ++region->refs;
  auto *n = reinterpret_cast<YDOM_Node *>(block + sizeof(NodeHeader));
  n->nodeType = nodeType;
  char *strings = block + sizeof(NodeHeader) + rec;
  for (int f = 0; f < static_cast<int>(kFieldCount); ++f) {
    if (init.str[f] == nullptr) continue;
    if (f == kFieldTag && nodeType != YDOM_ELEMENT_NODE) continue;
    char *dst;
    if (init.borrow[f]) {
      dst = const_cast<char *>(init.str[f]);
    } else {
      dst = strings;
      std::memcpy(dst, init.str[f], init.len[f]);
      dst[init.len[f]] = '\0';
      strings += init.len[f] + 1;
    }
    *FieldPtr(n, static_cast<StringField>(f)) = dst;
  }
  return n;
}

YDOM_Node *NewRegionNode(Region *region, int nodeType, char *name,
                         char *value) {
  size_t rec = RecordSizeFor(nodeType);
  size_t total = sizeof(NodeHeader) + rec;
  auto *block = static_cast<char *>(RegionAlloc(region, total));
  if (block == nullptr) return nullptr;
  std::memset(block, 0, total);
  auto *hdr = reinterpret_cast<NodeHeader *>(block);
  hdr->region = region;
  hdr->recordSize = static_cast<uint32_t>(rec);
  ++region->refs;
  auto *n = reinterpret_cast<YDOM_Node *>(block + sizeof(NodeHeader));
  n->nodeType = nodeType;
  n->nodeName = name;
  n->nodeValue = value;
  return n;
}

int SetField(YDOM_Node *n, StringField f, const char *s, size_t n_bytes) {
  MarkChanged(n);
  NodeHeader *hdr = Header(n);
  char *copy = nullptr;
  if (s != nullptr) {
    copy = static_cast<char *>(std::malloc(n_bytes + 1));
    if (copy == nullptr) return YDOM_ERR_NO_MEMORY;
    std::memcpy(copy, s, n_bytes);
    copy[n_bytes] = '\0';
  }
  DOMString *field = FieldPtr(n, f);
  if (hdr->heapMask & (1u << f)) std::free(*field);
  *field = copy;
  if (copy != nullptr) {
    hdr->heapMask |= 1u << f;
  } else {
    hdr->heapMask &= ~(1u << f);
  }
  return YDOM_SUCCESS;
}

int SetFieldStr(YDOM_Node *n, StringField f, const char *s) {
  return SetField(n, f, s, s ? std::strlen(s) : 0);
}

int SplitName(YDOM_Node *n, const char *qualifiedName) {
  // Both copies are made before either field changes, so a failure leaves
  // the node as it was.
  const char *colon = std::strchr(qualifiedName, ':');
  char *prefix = nullptr;
  if (colon != nullptr) {
    size_t plen = static_cast<size_t>(colon - qualifiedName);
    prefix = static_cast<char *>(std::malloc(plen + 1));
    if (prefix == nullptr) return YDOM_ERR_NO_MEMORY;
    std::memcpy(prefix, qualifiedName, plen);
    prefix[plen] = '\0';
  }
  const char *localSrc = colon ? colon + 1 : qualifiedName;
  size_t llen = std::strlen(localSrc);
  char *local = static_cast<char *>(std::malloc(llen + 1));
  if (local == nullptr) {
    std::free(prefix);
    return YDOM_ERR_NO_MEMORY;
  }
  std::memcpy(local, localSrc, llen + 1);
  TakeField(n, kFieldPrefix, prefix);
  TakeField(n, kFieldLocal, local);
  return YDOM_SUCCESS;
}

void TakeField(YDOM_Node *n, StringField f, char *heapString) {
  MarkChanged(n);
  NodeHeader *hdr = Header(n);
  DOMString *field = FieldPtr(n, f);
  if (hdr->heapMask & (1u << f)) std::free(*field);
  *field = heapString;
  if (heapString != nullptr) {
    hdr->heapMask |= 1u << f;
  } else {
    hdr->heapMask &= ~(1u << f);
  }
}

void ReleaseNode(YDOM_Node *n) {
  NodeHeader *hdr = Header(n);
  uint32_t mask = hdr->heapMask;
  for (int f = 0; mask != 0; ++f, mask >>= 1) {
    if (mask & 1u) std::free(*FieldPtr(n, static_cast<StringField>(f)));
  }
  Region *r = hdr->region;
  if (r == nullptr) {
    std::free(hdr);
    return;
  }
  if (--r->refs == 0) DestroyRegion(r);
}

Region *RegionCreate(size_t sizeHint) {
  auto *r = static_cast<Region *>(std::malloc(sizeof(Region)));
  if (r == nullptr) return nullptr;
  r->refs = 1;
  r->chunks = nullptr;
  r->cur = r->end = nullptr;
  r->pristine = false;
  r->document = nullptr;
  size_t first = sizeHint < kMinChunk ? kMinChunk : sizeHint;
  if (first > kMaxChunk) first = kMaxChunk;
  r->nextChunk = first;
  return r;
}

void RegionRelease(Region *r) {
  if (r == nullptr) return;
  if (--r->refs == 0) DestroyRegion(r);
}

void *RegionAlloc(Region *r, size_t n) {
  n = AlignUp(n);
  if (static_cast<size_t>(r->end - r->cur) < n) {
    size_t size = r->nextChunk;
    if (size < n) size = n;
    size_t bytes = AlignUp(sizeof(Chunk)) + size;
    auto *c = static_cast<Chunk *>(NewChunkMemory(&bytes));
    if (c == nullptr) return nullptr;
    size = bytes - AlignUp(sizeof(Chunk));
    c->next = r->chunks;
    c->size = size;
    r->chunks = c;
    r->cur = reinterpret_cast<char *>(c) + AlignUp(sizeof(Chunk));
    r->end = r->cur + size;
    if (r->nextChunk < kMaxChunk) r->nextChunk *= 2;
  }
  void *p = r->cur;
  r->cur += n;
  return p;
}

char *RegionStrdup(Region *r, const char *s, size_t n) {
  auto *p = static_cast<char *>(RegionAlloc(r, n + 1));
  if (p == nullptr) return nullptr;
  std::memcpy(p, s, n);
  p[n] = '\0';
  return p;
}

}  // namespace ydom

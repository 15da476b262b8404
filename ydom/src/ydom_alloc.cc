// ydom_alloc.cc - heap nodes, regions and string fields.
#include "ydom_alloc.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace ydom {

// Allocates and frees DOM nodes that live in one of two places, with a tag on each node telling
// which. A heap node is one malloc block of header, record and copied strings. A region node sits
// in an arena shared by a whole Region and counts in its refs. String fields start out inline,
// borrowed or in the region; TakeField swaps in separately malloced ones and sets a tag bit, which
// ReleaseNode later reads to know what to free.
char kNameDocument[] = "#document";
char kNameText[] = "#text";
char kNameCdata[] = "#cdata-section";
char kEmptyString[] = "";

// The arena starts as a local because the Region is placed inside that arena's own first chunk; it
// is then moved into the Region. The count starts at 1 for the creator, which gives it up through
// RegionRelease.
Region *RegionCreate(ChunkKind kind) {
  Arena a;
  void *mem = a.Start(kind, sizeof(Region));
  if (mem == nullptr) return nullptr;
  auto *r = new (mem) Region;
  r->arena = static_cast<Arena &&>(a);
  r->refs = 1;
  r->pristine = false;
  r->document = nullptr;
  for (int i = 0; i < Region::kCached; ++i) {
    r->cacheParent[i] = nullptr;
    r->cacheLast[i] = nullptr;
  }
  r->cacheNext = 0;
  return r;
}

void RegionDestroy(Region *r) {
  // The region lives in its own first chunk, which goes last.
  r->arena.Release();
}

void RegionRelease(Region *r) {
  if (r != nullptr && --r->refs == 0) RegionDestroy(r);
}

// Drops a whole document at once, ignoring refs, so no node of that region may be used afterwards.
// False means nothing was freed and the caller must release the nodes another way.
bool FreePristineDocument(YDOM_Node *n) {
  if (n == nullptr || n->nodeType != YDOM_DOCUMENT_NODE || !(TagOf(n) & kTagRegionNode))
    return false;
  Region *r = RegionOf(n);
  if (!r->pristine || r->document != n) return false;
  RegionDestroy(r);
  return true;
}

// For a region node, null means only that no slot holds this parent; it may still have children,
// since slots get overwritten.
YDOM_Node *CachedLastChild(YDOM_Node *parent) {
  if (TagOf(parent) & kTagRegionNode) {
    Region *r = RegionOf(parent);
    for (int i = 0; i < Region::kCached; ++i)
      if (r->cacheParent[i] == parent) return r->cacheLast[i];
    return nullptr;
  }
  return HeapHeaderOf(parent)->lastChild;
}

void SetCachedLastChild(YDOM_Node *parent, YDOM_Node *child) {
  if (TagOf(parent) & kTagRegionNode) {
    Region *r = RegionOf(parent);
    int slot = -1;
    for (int i = 0; i < Region::kCached; ++i)
      if (r->cacheParent[i] == parent) slot = i;
    // A parent already cached keeps its slot, so it never occupies two. Otherwise the slots are
    // overwritten in rotation.
    if (slot < 0) {
      slot = static_cast<int>(r->cacheNext);
      r->cacheNext = (r->cacheNext + 1) % Region::kCached;
    }
    r->cacheParent[slot] = parent;
    r->cacheLast[slot] = child;
    return;
  }
  HeapHeaderOf(parent)->lastChild = child;
}

void NodeInit::Set(StringField f, const char *s) { Set(f, s, s ? std::strlen(s) : 0, false); }

DOMString *FieldPtr(YDOM_Node *n, StringField f) {
  switch (f) {
    case kFieldName:
      return &n->nodeName;
    case kFieldValue:
      return &n->nodeValue;
    case kFieldNamespace:
      return &n->namespaceURI;
    case kFieldPrefix:
      return &n->prefix;
    case kFieldLocal:
      return &n->localName;
    case kFieldTag:
      // Valid only for elements, as the other records have no tagName.
      return &reinterpret_cast<YDOM_Element *>(n)->tagName;
    default:
      return nullptr;
  }
}

size_t RecordSizeFor(int nodeType) {
  switch (nodeType) {
    case YDOM_ELEMENT_NODE:
      return sizeof(YDOM_Element);
    case YDOM_ATTRIBUTE_NODE:
      return sizeof(YDOM_Attr);
    default:
      return sizeof(YDOM_Node);
  }
}

YDOM_Node *NewNode(int nodeType, const NodeInit &init) {
  size_t rec = RecordSizeFor(nodeType);
  size_t total = sizeof(HeapHeader) + rec;
  for (int f = 0; f < static_cast<int>(kFieldCount); ++f) {
    // A copied string of length 2 adds 3 bytes, for its terminator. Borrowed strings add none, but
    // must outlive their use by the node.
    if (init.str[f] != nullptr && !init.borrow[f]) total += init.len[f] + 1;
  }
  auto *block = static_cast<char *>(std::malloc(total));
  if (block == nullptr) return nullptr;
  std::memset(block, 0, sizeof(HeapHeader) + rec);
  auto *n = reinterpret_cast<YDOM_Node *>(block + sizeof(HeapHeader));
  n->nodeType = nodeType;
  // No string bits are set here: inline copies go with the block and borrowed ones are not the
  // node's to free.
  SetTag(n, kTagHeapNode);
  char *strings = block + sizeof(HeapHeader) + rec;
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

// Takes ownership of heapString, which must come from malloc or be null. The old value is freed
// only if its bit is set; for f = 2 that is bit value 4.
void TakeField(YDOM_Node *n, StringField f, char *heapString) {
  MarkChanged(n);
  uint32_t tag = TagOf(n);
  DOMString *field = FieldPtr(n, f);
  if (tag & (1u << f)) std::free(*field);
  *field = heapString;
  if (heapString != nullptr) {
    tag |= 1u << f;
  } else {
    tag &= ~(1u << f);
  }
  SetTag(n, tag);
}

int SetField(YDOM_Node *n, StringField f, const char *s, size_t n_bytes) {
  char *copy = nullptr;
  if (s != nullptr) {
    // Copying before TakeField frees the old value lets s point into the field being replaced.
    copy = static_cast<char *>(std::malloc(n_bytes + 1));
    if (copy == nullptr) return YDOM_ERR_NO_MEMORY;
    std::memcpy(copy, s, n_bytes);
    copy[n_bytes] = '\0';
  }
  TakeField(n, f, copy);
  return YDOM_SUCCESS;
}

int SetFieldStr(YDOM_Node *n, StringField f, const char *s) {
  return SetField(n, f, s, s ? std::strlen(s) : 0);
}

// Splits at the first colon: "svg:rect" gives "svg" and "rect", "a:b:c" gives "a" and "b:c".
// Without a colon the prefix becomes null and the local name is the whole string.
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

void ReleaseNode(YDOM_Node *n) {
  uint32_t tag = TagOf(n);
  uint32_t mask = tag & kHeapStringMask;
  // Bit f matches field f, so a mask of binary 101 frees fields 0 and 2.
  for (int f = 0; mask != 0; ++f, mask >>= 1) {
    if (mask & 1u) std::free(*FieldPtr(n, static_cast<StringField>(f)));
  }
  if (!(tag & kTagRegionNode)) {
    std::free(HeapHeaderOf(n));
    return;
  }
  Region *r = RegionOf(n);
  for (int i = 0; i < Region::kCached; ++i) {
    // Clears slots naming the node as parent or as last child, or a later lookup would return a
    // dead pointer.
    if (r->cacheParent[i] == n || r->cacheLast[i] == n) {
      r->cacheParent[i] = nullptr;
      r->cacheLast[i] = nullptr;
    }
  }
  MarkUnused(reinterpret_cast<char *>(n) - kRegionPrefix,
             kRegionPrefix + RecordSizeFor(n->nodeType));
  // Must come last, since destroying the region frees the memory that holds both n and r.
  if (--r->refs == 0) RegionDestroy(r);
}

}  // namespace ydom

// ydom_alloc.h - where DOM nodes and their strings live.
//
// Every node made by the library is a record of ydom.h (YDOM_Node,
// YDOM_Element or YDOM_Attr) in one of two places:
//   - a region node lives in the arena of the parse that made it, the
//     document's Region (ydom_arena.h): a bare record, whose chunk (found
//     from the record's address and the chunk kind in its flags) names the
//     region.  Its strings lie in the same arena, or are static, and
//     nodes of one parse share them (names and namespace URIs are interned,
//     repeated values stored once).
//   - a heap node is one malloc block: a HeapHeader, the record, then the
//     bytes of the strings it was made with.
// A string field of either kind may instead hold a separate heap string,
// made when the field was set through the DOM functions; it is freed when
// the field is replaced or the node is freed.
//
// The library's flags of a node (its kind, and which string fields are
// heap strings) sit in the four bytes that the public record leaves unused
// after nodeType on platforms with 64-bit pointers, so a parsed node costs
// exactly its record; elsewhere they sit in a word before the record.  The
// flags are only read on nodes the library made: records the caller set up
// are never changed, linked or freed.
//
// A region's memory goes back when its last node is freed: a node detached
// from a parsed document and kept after the document was freed keeps the
// whole region until it is freed itself.  While pristine, a parsed document
// holds exactly the tree the parser built, and freeing it gives the region
// back at once, without visiting the nodes.
#ifndef KORVANE_YDOM_ALLOC_H
#define KORVANE_YDOM_ALLOC_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "ydom.h"
#include "ydom_arena.h"

namespace ydom {

struct Region {
  Arena arena;
  size_t refs;          // live nodes, plus one while the parser holds it
  bool pristine;        // set by the parser when it hands the tree out
  YDOM_Node *document;  // the document the parser built
  // The last children of the parents that were given a child last, when
  // known (region nodes have no room for a cache of their own).
  static constexpr int kCached = 4;
  YDOM_Node *cacheParent[kCached];
  YDOM_Node *cacheLast[kCached];
  unsigned cacheNext;  // the entry to replace next
};

// A new region with its first chunk of the given kind; null when out of
// memory.  The creator holds one reference (RegionRelease).
Region *RegionCreate(ChunkKind kind);
// Drops the creator's reference; the region goes when no node is left.
void RegionRelease(Region *r);
// Gives the region back whatever its nodes (a parse that failed).
void RegionDestroy(Region *r);

// String fields, by their flag bit.
enum StringField : uint32_t {
  kFieldName = 0,
  kFieldValue = 1,
  kFieldNamespace = 2,
  kFieldPrefix = 3,
  kFieldLocal = 4,
  kFieldTag = 5,
  kFieldCount = 6
};

// Flags of a node.
constexpr uint32_t kHeapStringMask = (1u << kFieldCount) - 1;
constexpr uint32_t kTagRegionNode = 1u << 8;
constexpr uint32_t kTagHeapNode = 1u << 9;
constexpr uint32_t kTagHeavyChunk = 1u << 10;  // a region node's chunk kind

// Where the flags live.  KORVANE_YDOM_FLAGS_BEFORE_RECORD puts them before
// the record on any platform (to test that layout on a 64-bit build).
#if UINTPTR_MAX > 0xFFFFFFFFu && !defined(KORVANE_YDOM_FLAGS_BEFORE_RECORD)
#define KORVANE_YDOM_FLAGS_IN_RECORD 1
#endif

// In front of every heap node.
struct HeapHeader {
  YDOM_Node *lastChild;  // last child when known, else null (a cache)
#ifndef KORVANE_YDOM_FLAGS_IN_RECORD
  uint32_t tag;
#endif
};
static_assert(sizeof(HeapHeader) % 8 == 0, "records stay 8-aligned");

#ifdef KORVANE_YDOM_FLAGS_IN_RECORD
constexpr ptrdiff_t kTagOffset = offsetof(YDOM_Node, nodeType) + 4;
constexpr size_t kRegionPrefix = 0;  // bytes before a region record
static_assert(offsetof(YDOM_Node, namespaceURI) >= static_cast<size_t>(kTagOffset) + 4,
              "the record leaves four bytes after nodeType");
#else
// A region record has a prefix of a heap header's size, with the flags at
// the same place.
constexpr size_t kRegionPrefix = sizeof(HeapHeader);
constexpr ptrdiff_t kTagOffset =
    -static_cast<ptrdiff_t>(sizeof(HeapHeader) - offsetof(HeapHeader, tag));
#endif

inline uint32_t TagOf(const YDOM_Node *n) {
  uint32_t t;
  std::memcpy(&t, reinterpret_cast<const char *>(n) + kTagOffset, sizeof t);
  return t;
}
inline void SetTag(YDOM_Node *n, uint32_t t) {
  std::memcpy(reinterpret_cast<char *>(n) + kTagOffset, &t, sizeof t);
}

inline HeapHeader *HeapHeaderOf(YDOM_Node *n) {
  return reinterpret_cast<HeapHeader *>(reinterpret_cast<char *>(n) - sizeof(HeapHeader));
}

inline Region *RegionOf(const YDOM_Node *n) {
  ChunkKind kind = (TagOf(n) & kTagHeavyChunk) ? ChunkKind::kHeavy : ChunkKind::kLight;
  return static_cast<Region *>(Arena::ChunkOf(n, kind)->owner);
}

// Records that a node made by the library is being changed (its strings,
// links or lists), so that its region's document is no longer pristine.
inline void MarkChanged(YDOM_Node *n) {
  if (n != nullptr && (TagOf(n) & kTagRegionNode)) RegionOf(n)->pristine = false;
}

// Frees a pristine parsed document and its region at once; false (and
// nothing done) when n is not such a document.
bool FreePristineDocument(YDOM_Node *n);

// The last child of a library-made parent as last cached (unchecked: the
// caller checks it still is), or null; and its update.
YDOM_Node *CachedLastChild(YDOM_Node *parent);
void SetCachedLastChild(YDOM_Node *parent, YDOM_Node *child);

// The address of a string field of a node.  kFieldTag only for elements.
DOMString *FieldPtr(YDOM_Node *n, StringField f);

// The record size that belongs with a node type.
size_t RecordSizeFor(int nodeType);

// Initial strings of a new heap node: for each field, a pointer and a
// length.  A null pointer leaves the field null.  With borrow set the
// pointer is stored as is (it must be a static string); else the bytes are
// copied into the block.
struct NodeInit {
  const char *str[kFieldCount] = {};
  size_t len[kFieldCount] = {};
  bool borrow[kFieldCount] = {};
  void Set(StringField f, const char *s, size_t n, bool b = false) {
    str[f] = s;
    len[f] = n;
    borrow[f] = b;
  }
  void Set(StringField f, const char *s);
};

// Allocates a zeroed heap node of the given type with its initial strings.
// Null when out of memory.
YDOM_Node *NewNode(int nodeType, const NodeInit &init);

// Replaces a string field by a heap copy of n bytes of s (null s: the field
// becomes null).  The old string is freed when it was a heap string.
// YDOM_ERR_NO_MEMORY leaves the field unchanged.
int SetField(YDOM_Node *n, StringField f, const char *s, size_t n_bytes);
int SetFieldStr(YDOM_Node *n, StringField f, const char *s);

// Stores a heap string (or null) in a field, taking ownership; the old
// string is freed when it was a heap string.
void TakeField(YDOM_Node *n, StringField f, char *heapString);

// Splits a qualified name at its first ':' into prefix and localName (heap
// copies; prefix null without ':').  Frees the old ones.
int SplitName(YDOM_Node *n, const char *qualifiedName);

// Releases one node (its heap strings, then the block or its share of the
// region).  Does not follow any link.
void ReleaseNode(YDOM_Node *n);

// Static strings shared by all nodes of their kind.
extern char kNameDocument[];
extern char kNameText[];
extern char kNameCdata[];
extern char kEmptyString[];

}  // namespace ydom

#endif  // KORVANE_YDOM_ALLOC_H

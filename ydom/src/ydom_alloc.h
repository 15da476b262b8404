// ydom_alloc.h - allocation of DOM nodes.
//
// Every node made by the library is one block: a hidden NodeHeader, then
// the public record (YDOM_Node, YDOM_Element or YDOM_Attr), then the bytes
// of the strings it was created with.  A node comes either from the heap
// (one malloc per node) or from a Region, the arena of one parse.
//
// A Region hands out blocks by bumping a pointer and counts its live nodes;
// freeing a node of a region only lowers that count, and the region's
// memory goes back when its last node is freed.  Nodes of one parse may
// therefore share strings (interned names and namespace URIs) that live in
// the region.  A node detached from a parsed document and kept after the
// document was freed keeps the whole region alive until it is freed itself.
//
// A string field of a node is either part of the node's block or region
// (released with it) or a separate heap string (its bit in heapMask set),
// which is freed when the field is replaced or the node is freed.
#ifndef KORVANE_YDOM_ALLOC_H
#define KORVANE_YDOM_ALLOC_H

#include <cstddef>
#include <cstdint>

#include "ydom.h"

namespace ydom {

struct Chunk;

// The arena of one parse.  While pristine, its document holds exactly the
// tree the parser built: every node of the region and nothing else, with
// no heap strings.  Any change through the DOM functions ends that state;
// a pristine document is freed by releasing the region at once.
struct Region {
  size_t refs;    // live nodes, plus one while the creator holds it
  Chunk *chunks;  // newest first
  char *cur;
  char *end;
  size_t nextChunk;      // size of the next chunk to allocate
  bool pristine;         // set by the parser when it hands the tree out
  YDOM_Node *document;   // the document the parser built
};

// String fields, by their bit in NodeHeader::heapMask.
enum StringField : uint32_t {
  kFieldName = 0,
  kFieldValue = 1,
  kFieldNamespace = 2,
  kFieldPrefix = 3,
  kFieldLocal = 4,
  kFieldTag = 5,
  kFieldCount = 6
};

struct NodeHeader {
  Region *region;        // null: the block came from malloc
  YDOM_Node *lastChild;  // last child when known, else null (a cache)
  uint32_t heapMask;     // bit per StringField owned as a heap string
  uint32_t recordSize;   // sizeof the public record
};

inline NodeHeader *Header(YDOM_Node *n) {
  return reinterpret_cast<NodeHeader *>(reinterpret_cast<char *>(n) -
                                        sizeof(NodeHeader));
}

// Records that a node made by the library is being changed (its strings,
// links or lists), so that its region's document is no longer pristine.
inline void MarkChanged(YDOM_Node *n) {
  if (n == nullptr) return;
  Region *r = Header(n)->region;
  if (r != nullptr) r->pristine = false;
}

// Frees a pristine parsed document and its region at once; false (and
// nothing done) when n is not such a document.
bool FreePristineDocument(YDOM_Node *n);

// The address of a string field of a node.  kFieldTag only for elements.
DOMString *FieldPtr(YDOM_Node *n, StringField f);

// The record size that belongs with a node type.
size_t RecordSizeFor(int nodeType);

// Initial strings of a new node: for each field, a pointer and a length.
// A null pointer leaves the field null.  With borrow set the pointer is
// stored as is (it must live as long as the node: a static string or a
// string of the same region); else the bytes are copied into the block.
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

// Allocates a zeroed node of the given type with its initial strings, from
// the region when one is given, else from the heap.  Null when out of
// memory.
YDOM_Node *NewNode(Region *region, int nodeType, const NodeInit &init);

// A zeroed node of the given type from the region whose strings are all
// given as is (they live in the same region or are static).  Null when out
// of memory.  The parser's fast path.
YDOM_Node *NewRegionNode(Region *region, int nodeType, char *name,
                         char *value);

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

// Releases one node block (its heap strings, then the block or its share of
// the region).  Does not follow any link.
void ReleaseNode(YDOM_Node *n);

// --- Regions ---------------------------------------------------------------

// Creates a region whose first chunk holds about sizeHint bytes.  The
// creator holds one reference, dropped with RegionRelease.
Region *RegionCreate(size_t sizeHint);
// Drops the creator's reference; the region goes when no node is left.
void RegionRelease(Region *r);
// Bump allocation of n bytes (8-aligned); null when out of memory.
void *RegionAlloc(Region *r, size_t n);
// A copy of n bytes of s, NUL-terminated, in the region.
char *RegionStrdup(Region *r, const char *s, size_t n);

// Static names shared by all nodes of their kind.
extern char kNameDocument[];
extern char kNameText[];
extern char kNameCdata[];

}  // namespace ydom

#endif  // KORVANE_YDOM_ALLOC_H

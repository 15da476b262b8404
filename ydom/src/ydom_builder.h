// ydom_builder.h - the tree builder of the parser.
//
// Both readers of the parser (the fast one of ydom_parser_fast.cc and the
// step-by-step one of ydom_parser_reader.cc) hand the builder the same
// items in the same order: element starts, attributes, element ends and
// character data.  The builder makes the nodes in the document's region,
// keeps the stack of open elements with their namespace declarations, and
// hands the document out only when the whole text was read; a failed parse
// gives its region back whole.
//
// Namespaces follow the XML namespace rules: an "xmlns" or "xmlns:p"
// attribute applies to the element that carries it, whatever the order of
// its attributes, and to its descendants, until an inner element declares
// the same prefix again; an empty "xmlns" removes the default namespace,
// which never applies to prefixed names.  Lookups use per-prefix binding
// stacks (in the prefix's NameEntry) and a default namespace inherited
// frame by frame, so each element is resolved in constant time whatever the
// depth.  Appending a child or an attribute is constant time, and so is the
// test for a repeated attribute name (names are interned and stamped with
// the element that last used them).
//
// The builder's own memory (the name table, the element stack, decoded
// text) is a scratch arena of the parse, which starts in the builder
// itself; nothing of the parse comes from malloc.  Out of memory is thrown as std::bad_alloc.
#ifndef KORVANE_YDOM_BUILDER_H
#define KORVANE_YDOM_BUILDER_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

#include "ydom.h"
#include "ydom_alloc.h"
#include "ydom_arena.h"
#include "ydom_interner.h"

namespace ydom {

class TreeBuilder {
 public:
  // A builder for a text of textLength bytes (the size picks the kind of
  // the first chunk).  Throws std::bad_alloc.
  explicit TreeBuilder(size_t textLength);
  ~TreeBuilder();
  TreeBuilder(const TreeBuilder &) = delete;
  TreeBuilder &operator=(const TreeBuilder &) = delete;

  // The items.  Each returns YDOM_SUCCESS or the code that ends the parse.
  int StartElement(const char *name, size_t len) { return StartElement(names_->Intern(name, len)); }
  int Attribute(const char *name, size_t nameLen, const char *value, size_t valueLen) {
    return Attribute(names_->Intern(name, nameLen), value, valueLen);
  }
  // The same with names already interned.
  inline int StartElement(NameEntry *name);
  inline int Attribute(NameEntry *name, const char *value, size_t valueLen);
  inline int EndElement(const char *name, size_t len);
  inline int CharacterData(const char *value, size_t len, bool cdata);

  // Open elements.
  size_t Depth() const { return frames_.size(); }

  // The entry of a name.
  NameEntry *Intern(const char *name, size_t len) { return names_->Intern(name, len); }
  // The likely name of the next element start or attribute: the one that
  // followed the same name the last time; null when there is no guess.
  NameEntry *ElementGuess() const {
    if (frames_.empty()) return nullptr;
    const Frame &f = frames_[frames_.size() - 1];
    return f.lastChildName ? f.lastChildName->nextSibling : f.name->firstChild;
  }
  NameEntry *AttributeGuess() const {
    return lastAttrName_ ? lastAttrName_->nextAttr : frames_[frames_.size() - 1].name->firstAttr;
  }

  // Hands the document out (its region's pristine tree); null while an
  // element is open.
  YDOM_Document *Finish();

  // A buffer of at least n bytes in the scratch arena, valid until the
  // next call.
  char *ScratchBuffer(size_t n);

 private:
  struct Frame {
    YDOM_Node *element;
    NameEntry *name;
    const char *defaultNs;  // default namespace in the element's scope
    YDOM_Node *lastChild;
    NameEntry *lastChildName;  // name of the last child element
    uint32_t bindStart;        // first binding the element's tag pushed
    uint32_t declStart;        // first declaration of the element's tag
  };
  // A prefix declared by an "xmlns:" attribute of an open element.
  struct Binding {
    NameEntry *prefix;
    int32_t prev;  // binding of the same prefix it shadows, or -1
    int32_t frame;
    int32_t decl;  // index of the NamespaceDecl holding the URI
  };
  struct NamespaceDecl {
    const char *uri;
  };

  // A record of the region for a node of the given type, its fields not
  // set.
  YDOM_Node *NewRecord(size_t size) {
    char *p = static_cast<char *>(region_->arena.Record(size + kRegionPrefix));
    ++nodes_;
    auto *n = reinterpret_cast<YDOM_Node *>(p + kRegionPrefix);
    SetTag(n, region_->arena.InHeavyChunk() ? kTagRegionNode | kTagHeavyChunk : kTagRegionNode);
    return n;
  }
  // Sets every field of a new node but its flags.
  static void Fill(YDOM_Node *n, const char *name, const char *value, int type, const char *ns,
                   const char *prefix, const char *local, YDOM_Node *parent, YDOM_Node *prev,
                   YDOM_Node *owner) {
    n->nodeName = const_cast<char *>(name);
    n->nodeValue = const_cast<char *>(value);
    n->nodeType = type;
    n->namespaceURI = const_cast<char *>(ns);
    n->prefix = const_cast<char *>(prefix);
    n->localName = const_cast<char *>(local);
    n->parentNode = parent;
    n->firstChild = nullptr;
    n->previousSibling = prev;
    n->nextSibling = nullptr;
    n->firstAttribute = nullptr;
    n->ownerDocument = owner;
  }
  // The value of a node stored under a name: shared with the value last
  // stored under the same name when equal, else copied into the region.
  const char *StoreValue(NameEntry *key, const char *v, size_t n) {
    if (n == 0) return kEmptyString;
    if (key->lastValueLen == n && key->lastValue != nullptr && SameBytes(key->lastValue, v, n))
      return key->lastValue;
    char *c = region_->arena.Copy(v, n);
    if (n <= UINT32_MAX) {
      key->lastValue = c;
      key->lastValueLen = static_cast<uint32_t>(n);
    }
    return c;
  }
  const char *LookupPrefix(const NameEntry *prefix) const {
    int32_t b = prefix->bindTop;
    return b < 0 ? nullptr : decls_[bindings_[b].decl].uri;
  }
  void PopFrame() {
    Frame &f = frames_.back();
    while (bindings_.size() > f.bindStart) {
      const Binding &b = bindings_.back();
      b.prefix->bindTop = b.prev;
      bindings_.pop_back();
    }
    decls_.resize_down(f.declStart);
    frames_.pop_back();
  }
  int Namespace(Frame &top, const char *name, size_t nameLen, const char *value, size_t valueLen,
                NameEntry **declared);

  // The scratch arena starts here: most documents need no more.
  alignas(8) char scratchStart_[8192];
  Region *region_ = nullptr;
  Arena scratch_;
  Interner *names_ = nullptr;
  YDOM_Node *doc_ = nullptr;
  YDOM_Node *docLast_ = nullptr;  // last child of the document
  ArenaVector<Frame> frames_;
  ArenaVector<Binding> bindings_;
  ArenaVector<NamespaceDecl> decls_;
  YDOM_Node *lastAttr_ = nullptr;  // last attribute of the innermost element
  NameEntry *lastAttrName_ = nullptr;
  uint64_t serial_ = 0;  // of the innermost element
  size_t nodes_ = 0;
  bool rootSeen_ = false;
  bool handedOut_ = false;
  char *buffer_ = nullptr;
  size_t bufferSize_ = 0;
};

int TreeBuilder::StartElement(NameEntry *e) {
  if (rootSeen_ && frames_.empty()) return YDOM_ERR_SYNTAX;
  names_->Split(e);
  YDOM_Node *parent;
  YDOM_Node **last;
  const char *inheritedDefault;
  if (frames_.empty()) {
    parent = doc_;
    last = &docLast_;
    inheritedDefault = nullptr;
  } else {
    Frame &f = frames_.back();
    parent = f.element;
    last = &f.lastChild;
    inheritedDefault = f.defaultNs;
    if (f.lastChildName != nullptr) {
      f.lastChildName->nextSibling = e;
    } else {
      f.name->firstChild = e;
    }
    f.lastChildName = e;
  }
  // The namespace in scope from the open elements; declarations of the
  // element's own start tag may still change it (Namespace).
  const char *ns = e->prefix != nullptr ? LookupPrefix(EntryOf(e->prefix)) : inheritedDefault;
  YDOM_Node *el = NewRecord(sizeof(YDOM_Element));
  Fill(el, e->str, nullptr, YDOM_ELEMENT_NODE, ns, e->prefix, e->local, parent, *last, doc_);
  reinterpret_cast<YDOM_Element *>(el)->tagName = e->str;
  if (*last != nullptr) {
    (*last)->nextSibling = el;
  } else {
    parent->firstChild = el;
  }
  *last = el;
  frames_.push_back({el, e, inheritedDefault, nullptr, nullptr,
                     static_cast<uint32_t>(bindings_.size()),
                     static_cast<uint32_t>(decls_.size())});
  rootSeen_ = true;
  lastAttr_ = nullptr;
  lastAttrName_ = nullptr;
  ++serial_;
  return YDOM_SUCCESS;
}

int TreeBuilder::Attribute(NameEntry *e, const char *value, size_t valueLen) {
  // Names are interned, so one stamp per name tells a repeated one.
  if (e->attrStamp == serial_) return YDOM_ERR_SYNTAX;
  e->attrStamp = serial_;
  Frame &top = frames_.back();
  if (lastAttrName_ != nullptr) {
    lastAttrName_->nextAttr = e;
  } else {
    top.name->firstAttr = e;
  }
  lastAttrName_ = e;
  NameEntry *declared = nullptr;
  if (e->len >= 5 && std::memcmp(e->str, "xmlns", 5) == 0) {
    int rc = Namespace(top, e->str, e->len, value, valueLen, &declared);
    if (rc != YDOM_SUCCESS) return rc;
  }
  const char *v = StoreValue(e, value, valueLen);
  YDOM_Node *owner = top.element;
  YDOM_Node *a = NewRecord(sizeof(YDOM_Attr));
  // Only "xmlns:" names are split; parsed attributes get no namespace.
  Fill(a, e->str, v, YDOM_ATTRIBUTE_NODE, nullptr,
       declared ? names_->Intern("xmlns", 5)->str : nullptr, declared ? declared->str : nullptr,
       nullptr, lastAttr_, doc_);
  reinterpret_cast<YDOM_Attr *>(a)->ownerElement = reinterpret_cast<YDOM_Element *>(owner);
  if (lastAttr_ != nullptr) {
    lastAttr_->nextSibling = a;
  } else {
    owner->firstAttribute = a;
  }
  lastAttr_ = a;
  return YDOM_SUCCESS;
}

int TreeBuilder::EndElement(const char *name, size_t len) {
  if (frames_.empty()) return YDOM_ERR_SYNTAX;
  const NameEntry *open = frames_.back().name;
  if (open->len != len || !SameBytes(open->str, name, len)) return YDOM_ERR_SYNTAX;
  PopFrame();
  return YDOM_SUCCESS;
}

int TreeBuilder::CharacterData(const char *value, size_t len, bool cdata) {
  if (frames_.empty()) return YDOM_ERR_HIERARCHY_REQUEST;
  Frame &f = frames_.back();
  const char *v = StoreValue(f.name, value, len);
  YDOM_Node *n = NewRecord(sizeof(YDOM_Node));
  Fill(n, cdata ? kNameCdata : kNameText, v, cdata ? YDOM_CDATA_SECTION_NODE : YDOM_TEXT_NODE,
       nullptr, nullptr, nullptr, f.element, f.lastChild, doc_);
  if (f.lastChild != nullptr) {
    f.lastChild->nextSibling = n;
  } else {
    f.element->firstChild = n;
  }
  f.lastChild = n;
  return YDOM_SUCCESS;
}

}  // namespace ydom

#endif  // KORVANE_YDOM_BUILDER_H

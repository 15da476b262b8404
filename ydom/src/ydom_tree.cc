// ydom_tree.cc - internal tree operations: insertion rules, linking,
// freeing and cloning.
#include "ydom_tree.h"

#include <cstdlib>
#include <new>
#include <vector>

#include "ydom_alloc.h"

namespace ydom {

// Links, frees and copies trees whose nodes are joined by parent, first-child and sibling
// pointers, with attributes in a separate list per element. Each parent also has a cached last
// child, which linking and unlinking keep current and LastChildOf checks before use. CloneTree
// builds its copy with CloneOne and LinkLast, and gives a half-built copy to FreeChain on failure.
// Linking does not apply the insertion rules itself: AcceptsChild and IsSelfOrAncestor must be
// asked beforehand.
const char kXmlNamespaceUri[] = "http://www.w3.org/XML/1998/namespace";
const char kXmlnsNamespaceUri[] = "http://www.w3.org/2000/xmlns/";

template <typename Rec>
bool ChainBuilder<Rec>::Add(YDOM_Node *node) {
  auto *r = static_cast<Rec *>(std::malloc(sizeof(Rec)));
  if (r == nullptr) {
    // Stays set once an allocation fails, so a caller may add many records and test it once at the
    // end. Records added earlier remain reachable from head.
    failed = true;
    return false;
  }
  r->nodeItem = node;
  r->next = nullptr;
  if (tail != nullptr) {
    tail->next = r;
  } else {
    head = r;
  }
  tail = r;
  return true;
}
// The body of Add is visible only in this source file, so each record type used elsewhere needs an
// instantiation here or it will not link.
template struct ChainBuilder<YDOM_NodeList>;
template struct ChainBuilder<YDOM_NamedNodeMap>;

// Looks at the two types only: a document accepts elements, but how many it already holds is not
// checked. Parent types not named in the switch accept everything.
bool AcceptsChild(const YDOM_Node *parent, const YDOM_Node *child) {
  switch (parent->nodeType) {
    case YDOM_ELEMENT_NODE:
      return child->nodeType != YDOM_ATTRIBUTE_NODE && child->nodeType != YDOM_DOCUMENT_NODE;
    case YDOM_ATTRIBUTE_NODE:
    case YDOM_TEXT_NODE:
    case YDOM_CDATA_SECTION_NODE:
      return false;
    case YDOM_DOCUMENT_NODE:
      return child->nodeType == YDOM_ELEMENT_NODE;
    default:
      return true;
  }
}

bool IsSelfOrAncestor(const YDOM_Node *parent, const YDOM_Node *node) {
  // An ancestor of parent has a child on the way down to it, so a node
  // without children can only be parent itself: leaf insertions into deep
  // trees stay constant time.
  if (node->firstChild == nullptr) return node == parent;
  // Climbs from parent towards the root, so the cost is the depth of parent and not the size of
  // node's subtree.
  for (const YDOM_Node *p = parent; p != nullptr; p = p->parentNode) {
    if (p == node) return true;
  }
  return false;
}

YDOM_Node *LastChildOf(YDOM_Node *parent) {
  YDOM_Node *c = CachedLastChild(parent);
  // The cached node is believed only if it still belongs to parent and nothing follows it;
  // otherwise the child list is walked and the cache refreshed. The test reads the cached node, so
  // a node must leave the cache before its memory is released.
  if (c != nullptr && c->parentNode == parent && c->nextSibling == nullptr) return c;
  c = parent->firstChild;
  if (c != nullptr) {
    while (c->nextSibling != nullptr) c = c->nextSibling;
  }
  SetCachedLastChild(parent, c);
  return c;
}

void LinkLast(YDOM_Node *parent, YDOM_Node *child) {
  MarkChanged(parent);
  MarkChanged(child);
  YDOM_Node *last = LastChildOf(parent);
  child->parentNode = parent;
  child->nextSibling = nullptr;
  child->previousSibling = last;
  if (last != nullptr) {
    last->nextSibling = child;
  } else {
    parent->firstChild = child;
  }
  SetCachedLastChild(parent, child);
}

void UnlinkChild(YDOM_Node *child) {
  YDOM_Node *parent = child->parentNode;
  MarkChanged(parent);
  MarkChanged(child);
  YDOM_Node *prev = child->previousSibling;
  YDOM_Node *next = child->nextSibling;
  if (prev != nullptr) {
    prev->nextSibling = next;
  } else if (parent->firstChild == child) {
    parent->firstChild = next;
  }
  if (next != nullptr) next->previousSibling = prev;
  // With children A, B, C, unlinking C makes B the cached last child. If the cached node turns out
  // to have a successor, the cache was stale and is emptied, so the next LastChildOf walks the
  // list.
  if (CachedLastChild(parent) == child) SetCachedLastChild(parent, next ? nullptr : prev);
  child->parentNode = nullptr;
  child->previousSibling = nullptr;
  child->nextSibling = nullptr;
}

namespace {

// Ends the list just before n. The nextSibling of n is kept, because FreeChain follows it to the
// later siblings. Attributes hang from their owner's firstAttribute and not from a parent's
// firstChild, hence the separate branch.
void CutFromList(YDOM_Node *n) {
  YDOM_Node *prev = n->previousSibling;
  MarkChanged(prev);
  MarkChanged(n->parentNode);
  if (n->nodeType == YDOM_ATTRIBUTE_NODE) {
    YDOM_Element *owner = reinterpret_cast<YDOM_Attr *>(n)->ownerElement;
    if (prev != nullptr) {
      prev->nextSibling = nullptr;
    } else if (owner != nullptr && owner->n.firstAttribute == n) {
      owner->n.firstAttribute = nullptr;
    }
  } else if (n->parentNode != nullptr) {
    YDOM_Node *parent = n->parentNode;
    if (prev != nullptr) {
      prev->nextSibling = nullptr;
    } else if (parent->firstChild == n) {
      parent->firstChild = nullptr;
    }
    // Everything from n onwards leaves the list, so prev, or null, is the new last child.
    SetCachedLastChild(parent, prev);
  } else if (prev != nullptr) {
    prev->nextSibling = nullptr;
  }
  n->previousSibling = nullptr;
}

// Takes the list off the node first, then reads each nextSibling before the record holding it is
// released.
void FreeAttributes(YDOM_Node *n) {
  YDOM_Node *a = n->firstAttribute;
  n->firstAttribute = nullptr;
  while (a != nullptr) {
    YDOM_Node *next = a->nextSibling;
    if (a->firstChild != nullptr || a->firstAttribute != nullptr) {
      // Attributes never get children through this library; should a
      // record carry some, they go with it.
      YDOM_Node *c = a->firstChild;
      a->firstChild = nullptr;
      if (c != nullptr) {
        c->previousSibling = nullptr;
        c->parentNode = nullptr;
        FreeChain(c);
      }
      FreeAttributes(a);
    }
    ReleaseNode(a);
    a = next;
  }
}

}  // namespace

void FreeChain(YDOM_Node *n) {
  if (n == nullptr) return;
  // A true result means the document has been dealt with as a whole, so no node of it may be
  // touched afterwards.
  if (FreePristineDocument(n)) return;
  MarkChanged(n);
  CutFromList(n);
  YDOM_Node *cur = n;
  size_t depth = 0;
  while (cur != nullptr) {
    if (cur->firstChild != nullptr) {
      YDOM_Node *c = cur->firstChild;
      // Clearing firstChild on the way down makes the node look like a leaf when the walk comes
      // back to it. For E with children A and B, the order of release is A, B, E, without a stack
      // or recursion.
      cur->firstChild = nullptr;
      cur = c;
      ++depth;
      continue;
    }
    FreeAttributes(cur);
    // Both links are read before ReleaseNode, since cur is gone after it.
    YDOM_Node *next = cur->nextSibling;
    YDOM_Node *up = cur->parentNode;
    ReleaseNode(cur);
    if (next != nullptr) {
      // Depth counts the levels below n. At 0 the walk ends and does not climb, because n may
      // still carry the parentNode of a parent that is to survive.
      cur = next;
    } else if (depth > 0) {
      cur = up;
      --depth;
    } else {
      cur = nullptr;
    }
  }
}

namespace {

// Copies one node without children; an element gets copies of all its
// attributes.  Null when out of memory or for an unsupported type.
YDOM_Node *CloneOne(YDOM_Node *src) {
  NodeInit init;
  int type = src->nodeType;
  switch (type) {
    case YDOM_ELEMENT_NODE:
    case YDOM_ATTRIBUTE_NODE:
    case YDOM_TEXT_NODE:
    case YDOM_CDATA_SECTION_NODE:
      break;
    case YDOM_DOCUMENT_NODE:
      init.Set(kFieldName, kNameDocument, sizeof("#document") - 1, true);
      return NewNode(YDOM_DOCUMENT_NODE, init);
    default:
      return nullptr;
  }
  // The name is split again; a prefix or local name the source carries
  // takes precedence over the split.
  const char *name = src->nodeName;
  if (name != nullptr) {
    size_t len = std::strlen(name);
    init.Set(kFieldName, name, len);
    const char *colon = static_cast<const char *>(std::memchr(name, ':', len));
    if (colon != nullptr) {
      // For "a:bc" the colon is at offset 1, giving prefix "a" and a local name of 4 - 1 - 1 = 2
      // bytes, "bc".
      init.Set(kFieldPrefix, name, static_cast<size_t>(colon - name));
      init.Set(kFieldLocal, colon + 1, len - static_cast<size_t>(colon - name) - 1);
    } else {
      init.Set(kFieldLocal, name, len);
    }
  }
  if (src->prefix != nullptr) init.Set(kFieldPrefix, src->prefix);
  if (src->localName != nullptr) init.Set(kFieldLocal, src->localName);
  init.Set(kFieldValue, src->nodeValue);
  init.Set(kFieldNamespace, src->namespaceURI);
  if (type == YDOM_ELEMENT_NODE)
    init.Set(kFieldTag, reinterpret_cast<YDOM_Element *>(src)->tagName);
  YDOM_Node *copy = NewNode(type, init);
  if (copy == nullptr || type != YDOM_ELEMENT_NODE) return copy;
  YDOM_Node *lastAttr = nullptr;
  for (YDOM_Node *a = src->firstAttribute; a != nullptr; a = a->nextSibling) {
    YDOM_Node *ac = CloneOne(a);
    if (ac == nullptr) {
      // Null has two meanings here. For a type CloneOne supports it means out of memory and the
      // whole copy is dropped; otherwise the record is just skipped.
      if (a->nodeType != YDOM_ATTRIBUTE_NODE && a->nodeType != YDOM_TEXT_NODE &&
          a->nodeType != YDOM_CDATA_SECTION_NODE && a->nodeType != YDOM_ELEMENT_NODE)
        continue;  // a record of no supported type is not copied
      FreeChain(copy);
      return nullptr;
    }
    if (ac->nodeType == YDOM_ATTRIBUTE_NODE)
      reinterpret_cast<YDOM_Attr *>(ac)->ownerElement = reinterpret_cast<YDOM_Element *>(copy);
    ac->previousSibling = lastAttr;
    if (lastAttr != nullptr) {
      lastAttr->nextSibling = ac;
    } else {
      copy->firstAttribute = ac;
    }
    lastAttr = ac;
  }
  return copy;
}

}  // namespace

YDOM_Node *CloneTree(YDOM_Node *src, bool deep) {
  YDOM_Node *copy = CloneOne(src);
  if (copy == nullptr) return nullptr;
  bool withChildren =
      deep && (src->nodeType == YDOM_ELEMENT_NODE || src->nodeType == YDOM_DOCUMENT_NODE);
  if (!withChildren || src->firstChild == nullptr) return copy;
  struct Frame {
    YDOM_Node *next;  // next source child to copy at this level
    YDOM_Node *dst;   // the copy that receives the children
  };
  std::vector<Frame> stack;
  try {
    // An explicit stack replaces recursion: each frame pairs the next source child with the copy
    // that receives it, so depth costs heap memory and not call stack.
    stack.push_back({src->firstChild, copy});
    while (!stack.empty()) {
      Frame &f = stack.back();
      YDOM_Node *s = f.next;
      if (s == nullptr) {
        stack.pop_back();
        continue;
      }
      // Advanced before any push, as a push may move the frames and invalidate f.
      f.next = s->nextSibling;
      YDOM_Node *dstParent = f.dst;
      YDOM_Node *c = CloneOne(s);
      if (c == nullptr) {
        int t = s->nodeType;
        if (t == YDOM_ELEMENT_NODE || t == YDOM_ATTRIBUTE_NODE || t == YDOM_TEXT_NODE ||
            t == YDOM_CDATA_SECTION_NODE || t == YDOM_DOCUMENT_NODE) {
          FreeChain(copy);
          return nullptr;
        }
        continue;  // a child of no supported type is not copied
      }
      // Linked before the push: should the push throw, c already hangs below copy and is freed
      // with it.
      LinkLast(dstParent, c);
      if (s->firstChild != nullptr &&
          (s->nodeType == YDOM_ELEMENT_NODE || s->nodeType == YDOM_DOCUMENT_NODE))
        stack.push_back({s->firstChild, c});  // f may dangle from here on
    }
  } catch (const std::bad_alloc &) {
    FreeChain(copy);
    return nullptr;
  }
  return copy;
}

}  // namespace ydom

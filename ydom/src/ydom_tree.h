// ydom_tree.h - internal tree operations shared by the DOM families, the
// parser and the printer.
//
// Every walk here is iterative, so trees of any depth and sibling lists of
// any length are handled within a fixed stack.
#ifndef KORVANE_YDOM_TREE_H
#define KORVANE_YDOM_TREE_H

#include <cstring>

#include "ydom.h"

namespace ydom {

// 1 when a parent of parent's type accepts a child of child's type.
bool AcceptsChild(const YDOM_Node *parent, const YDOM_Node *child);

// True when node is parent itself or one of parent's ancestors.
bool IsSelfOrAncestor(const YDOM_Node *parent, const YDOM_Node *node);

// The last child of a library-made parent (cached), or null.
YDOM_Node *LastChildOf(YDOM_Node *parent);

// Links a child that sits in no list after the last child of parent and
// sets its parentNode.
void LinkLast(YDOM_Node *parent, YDOM_Node *child);

// Unlinks child from its parent's child list and clears its parent and
// sibling links.  child->parentNode must be set.
void UnlinkChild(YDOM_Node *child);

// Frees n, its subtree, its attributes and its later siblings.  A node that
// still sits in a list is first cut out of it together with its later
// siblings, so the list stays valid.
void FreeChain(YDOM_Node *n);

// A detached copy of n (see ydomNode_cloneNode), or null.
YDOM_Node *CloneTree(YDOM_Node *n, bool deep);

// Visits start and then its descendants in document order (a node before
// its children); with siblings set, start's following siblings and their
// descendants follow.  The visitor returns false to stop.
template <typename Visit>
void WalkPreorder(YDOM_Node *start, bool siblings, Visit visit) {
  YDOM_Node *cur = start;
  size_t depth = 0;
  while (cur != nullptr) {
    if (!visit(cur)) return;
    if (cur->firstChild != nullptr) {
      cur = cur->firstChild;
      ++depth;
      continue;
    }
    if (depth == 0 && !siblings) return;
    while (cur->nextSibling == nullptr) {
      if (depth == 0) return;
      cur = cur->parentNode;
      --depth;
      if (depth == 0 && !siblings) return;
    }
    cur = cur->nextSibling;
  }
}

// A list that appends in constant time (the tail is kept while building).
template <typename Rec>
struct ChainBuilder {
  Rec *head = nullptr;
  Rec *tail = nullptr;
  bool failed = false;
  // Appends a record for node; false on out of memory.
  bool Add(YDOM_Node *node);
};

inline bool StrEq(const char *a, const char *b) {
  return a == b || (a != nullptr && b != nullptr && std::strcmp(a, b) == 0);
}

// XML and XMLNS namespace URIs.
extern const char kXmlNamespaceUri[];
extern const char kXmlnsNamespaceUri[];

}  // namespace ydom

#endif  // KORVANE_YDOM_TREE_H

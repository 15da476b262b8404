// tree_compare.h - whether two DOM trees are the same, field by field
// (shared by the parser tests and the parser's fuzz target).
#ifndef KORVANE_TESTS_YDOM_TREE_COMPARE_H
#define KORVANE_TESTS_YDOM_TREE_COMPARE_H

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "ydom.h"

namespace ydomtest {

// Walks two DOM trees in lockstep and stops at the first difference, which it describes in *why.
// SameTree keeps a stack of node pairs, hands the own fields of nodes and attributes to SameNode,
// and checks the links between nodes itself. SameNode compares strings through SameText, where
// null equals only null, so a null value and "" count as different. *why is written only on a
// mismatch, and both starting nodes must be non-null.
inline bool SameText(const char *a, const char *b) {
  return a == nullptr ? b == nullptr : b != nullptr && std::strcmp(a, b) == 0;
}

// Compares two nodes' own fields; `where` names the node in *why.
inline bool SameNode(const YDOM_Node *a, const YDOM_Node *b, const std::string &where,
                     std::string *why) {
  struct Field {
    const char *name;
    const char *x;
    const char *y;
  };
  const Field fields[] = {{"nodeName", a->nodeName, b->nodeName},
                          {"nodeValue", a->nodeValue, b->nodeValue},
                          {"namespaceURI", a->namespaceURI, b->namespaceURI},
                          {"prefix", a->prefix, b->prefix},
                          {"localName", a->localName, b->localName}};
  if (a->nodeType != b->nodeType) {
    *why =
        where + ": nodeType " + std::to_string(a->nodeType) + " vs " + std::to_string(b->nodeType);
    return false;
  }
  for (const Field &f : fields) {
    if (!SameText(f.x, f.y)) {
      *why = where + ": " + f.name + " \"" + (f.x ? f.x : "(null)") + "\" vs \"" +
             (f.y ? f.y : "(null)") + "\"";
      return false;
    }
  }
  // tagName belongs to YDOM_Element, so the casts hold only for elements. Testing a alone is
  // enough because differing node types have already returned.
  if (a->nodeType == YDOM_ELEMENT_NODE &&
      !SameText(reinterpret_cast<const YDOM_Element *>(a)->tagName,
                reinterpret_cast<const YDOM_Element *>(b)->tagName)) {
    *why = where + ": tagName";
    return false;
  }
  return true;
}

// True when the trees under a and b (documents or nodes) hold the same
// nodes with the same fields, children and attributes in the same order,
// and each tree's links are consistent (parents, previous siblings, owner
// elements, owner documents).  Iterative: trees may be deep.
inline bool SameTree(const YDOM_Node *a, const YDOM_Node *b, std::string *why) {
  std::vector<std::pair<const YDOM_Node *, const YDOM_Node *>> stack{{a, b}};
  size_t count = 0;
  while (!stack.empty()) {
    const YDOM_Node *x = stack.back().first;
    const YDOM_Node *y = stack.back().second;
    stack.pop_back();
    std::string where =
        "node " + std::to_string(count++) + " (" + (x->nodeName ? x->nodeName : "?") + ")";
    if (!SameNode(x, y, where, why)) return false;
    // Owner pointers of two trees can never match each other, so each is compared with its own
    // starting node. If the walk starts below the document, both comparisons are false and the
    // pair passes.
    if ((x->ownerDocument == a) != (y->ownerDocument == b)) {
      *why = where + ": ownerDocument";
      return false;
    }
    const YDOM_Node *xa = x->firstAttribute;
    const YDOM_Node *ya = y->firstAttribute;
    const YDOM_Node *xPrev = nullptr;
    const YDOM_Node *yPrev = nullptr;
    for (; xa != nullptr && ya != nullptr;
         xPrev = xa, yPrev = ya, xa = xa->nextSibling, ya = ya->nextSibling) {
      if (!SameNode(xa, ya, where + " attribute", why)) return false;
      // An attribute hangs on its element through ownerElement alone: parentNode and firstChild
      // must be null, and previousSibling must be the attribute visited just before, null for the
      // first.
      if (xa->previousSibling != xPrev || ya->previousSibling != yPrev ||
          reinterpret_cast<const YDOM_Attr *>(xa)->ownerElement !=
              reinterpret_cast<const YDOM_Element *>(x) ||
          reinterpret_cast<const YDOM_Attr *>(ya)->ownerElement !=
              reinterpret_cast<const YDOM_Element *>(y) ||
          xa->parentNode != nullptr || ya->parentNode != nullptr || xa->firstChild != nullptr ||
          ya->firstChild != nullptr || (xa->ownerDocument == a) != (ya->ownerDocument == b)) {
        *why = where + ": attribute links";
        return false;
      }
    }
    // The loop ends with the shorter list, so a leftover node means unequal counts: with 2
    // attributes against 3, xa is null and ya is the third.
    if (xa != nullptr || ya != nullptr) {
      *why = where + ": number of attributes";
      return false;
    }
    const YDOM_Node *xc = x->firstChild;
    const YDOM_Node *yc = y->firstChild;
    // Both still point at the last attribute here; without the reset the first child's
    // previousSibling check would fail on an element with attributes.
    xPrev = yPrev = nullptr;
    std::vector<std::pair<const YDOM_Node *, const YDOM_Node *>> children;
    for (; xc != nullptr && yc != nullptr;
         xPrev = xc, yPrev = yc, xc = xc->nextSibling, yc = yc->nextSibling) {
      if (xc->parentNode != x || yc->parentNode != y || xc->previousSibling != xPrev ||
          yc->previousSibling != yPrev) {
        *why = where + ": child links";
        return false;
      }
      children.emplace_back(xc, yc);
    }
    if (xc != nullptr || yc != nullptr) {
      *why = where + ": number of children";
      return false;
    }
    // Pushing in reverse makes the first child pop first, so the numbers in messages follow
    // document order: for a root holding b and c, with d inside b, they are root 0, b 1, d 2, c 3.
    for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back(*it);
  }
  return true;
}

}  // namespace ydomtest

#endif  // KORVANE_TESTS_YDOM_TREE_COMPARE_H

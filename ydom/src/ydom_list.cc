// ydom_list.cc - node lists, named node maps and strings of the exported
// DOM interface.
#include <cstdlib>
#include <cstring>

#include "ydom.h"
#include "ydom_tree.h"

using namespace ydom;

extern "C" {

// Serves callers that walk node lists and attribute maps by index, count or name. A list is
// followed cell by cell through next, while map lookups take only the first cell's nodeItem and go
// on along nextSibling, through the element's own attributes. Each lookup starts from the head, so
// fetching a whole list by index takes quadratic time.
YDOM_Node *ydomNodeList_item(YDOM_NodeList *nList, uint32_t index) {
  for (YDOM_NodeList *l = nList; l != nullptr; l = l->next, --index) {
    if (index == 0) return l->nodeItem;
  }
  return nullptr;
}

uint32_t ydomNodeList_length(YDOM_NodeList *nList) {
  uint32_t n = 0;
  for (YDOM_NodeList *l = nList; l != nullptr; l = l->next) ++n;
  return n;
}

void ydomNodeList_free(YDOM_NodeList *nList) {
  while (nList != nullptr) {
    // Read before the cell goes; the nodes that the cells point to stay alive.
    YDOM_NodeList *next = nList->next;
    std::free(nList);
    nList = next;
  }
}

uint32_t ydomNamedNodeMap_getLength(YDOM_NamedNodeMap *nnMap) {
  if (nnMap == nullptr) return 0;
  uint32_t n = 0;
  // A map made for an element without attributes has a null nodeItem and so counts 0.
  for (YDOM_Node *a = nnMap->nodeItem; a != nullptr; a = a->nextSibling) ++n;
  return n;
}

YDOM_Node *ydomNamedNodeMap_item(YDOM_NamedNodeMap *nnMap, uint32_t index) {
  if (nnMap == nullptr) return nullptr;
  for (YDOM_Node *a = nnMap->nodeItem; a != nullptr; a = a->nextSibling, --index) {
    if (index == 0) return a;
  }
  return nullptr;
}

YDOM_Node *ydomNamedNodeMap_getNamedItem(YDOM_NamedNodeMap *nnMap, const char *name) {
  if (nnMap == nullptr || name == nullptr) return nullptr;
  for (YDOM_Node *a = nnMap->nodeItem; a != nullptr; a = a->nextSibling) {
    if (StrEq(a->nodeName, name)) return a;
  }
  return nullptr;
}

void ydomNamedNodeMap_free(YDOM_NamedNodeMap *nnMap) {
  while (nnMap != nullptr) {
    YDOM_NamedNodeMap *next = nnMap->next;
    std::free(nnMap);
    nnMap = next;
  }
}

DOMString ydomCloneDOMString(const char *src) {
  if (src == nullptr) return nullptr;
  // Counts the closing NUL: "abc" takes 4 bytes.
  size_t n = std::strlen(src) + 1;
  auto *p = static_cast<char *>(std::malloc(n));
  if (p != nullptr) std::memcpy(p, src, n);
  return p;
}

void ydomFreeDOMString(DOMString buf) { std::free(buf); }

}  // extern "C"

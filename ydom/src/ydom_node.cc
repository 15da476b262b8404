// ydom_node.cc - the node family of the exported DOM interface.
#include <cstdlib>

#include "ydom.h"
#include "ydom_alloc.h"
#include "ydom_tree.h"

using namespace ydom;

extern "C" {

// Reads and edits the node tree through C functions. Getters return the node's own pointers
// without copying, and null or 0 for a null node; child lists and attribute maps are new cells
// around the live nodes. The edits make their checks before touching a link, so a refused call
// leaves the tree as it was. ydomNode_insertBefore without a reference child becomes
// ydomNode_appendChild, and ydomNode_replaceChild is an insertion followed by
// ydomNode_removeChild.
const char *ydomNode_getNodeName(YDOM_Node *nodeptr) {
  return nodeptr ? nodeptr->nodeName : nullptr;
}

const char *ydomNode_getNodeValue(YDOM_Node *nodeptr) {
  return nodeptr ? nodeptr->nodeValue : nullptr;
}

int ydomNode_setNodeValue(YDOM_Node *nodeptr, const char *newNodeValue) {
  if (nodeptr == nullptr) return YDOM_ERR_INVALID_PARAMETER;
  return SetFieldStr(nodeptr, kFieldValue, newNodeValue);
}

unsigned short ydomNode_getNodeType(YDOM_Node *nodeptr) {
  return nodeptr ? static_cast<unsigned short>(nodeptr->nodeType) : 0;
}

YDOM_Node *ydomNode_getParentNode(YDOM_Node *nodeptr) {
  return nodeptr ? nodeptr->parentNode : nullptr;
}

YDOM_NodeList *ydomNode_getChildNodes(YDOM_Node *nodeptr) {
  if (nodeptr == nullptr) return nullptr;
  ChainBuilder<YDOM_NodeList> list;
  for (YDOM_Node *c = nodeptr->firstChild; c != nullptr; c = c->nextSibling) {
    if (!list.Add(c)) {
      ydomNodeList_free(list.head);
      return nullptr;
    }
  }
  // Null both for a node without children and, above, when memory runs out.
  return list.head;
}

YDOM_Node *ydomNode_getFirstChild(YDOM_Node *nodeptr) {
  return nodeptr ? nodeptr->firstChild : nullptr;
}

YDOM_Node *ydomNode_getLastChild(YDOM_Node *nodeptr) {
  if (nodeptr == nullptr) return nullptr;
  // No pointer to the last child is kept in the node, so this walks all the children.
  YDOM_Node *c = nodeptr->firstChild;
  if (c == nullptr) return nullptr;
  while (c->nextSibling != nullptr) c = c->nextSibling;
  return c;
}

YDOM_Node *ydomNode_getPreviousSibling(YDOM_Node *nodeptr) {
  return nodeptr ? nodeptr->previousSibling : nullptr;
}

YDOM_Node *ydomNode_getNextSibling(YDOM_Node *nodeptr) {
  return nodeptr ? nodeptr->nextSibling : nullptr;
}

YDOM_NamedNodeMap *ydomNode_getAttributes(YDOM_Node *nodeptr) {
  if (nodeptr == nullptr || nodeptr->nodeType != YDOM_ELEMENT_NODE) return nullptr;
  ChainBuilder<YDOM_NamedNodeMap> map;
  // An element without attributes still gets a map, of one cell with a null nodeItem; null is left
  // for nodes of other types and for lack of memory.
  if (nodeptr->firstAttribute == nullptr) {
    map.Add(nullptr);
    return map.head;
  }
  for (YDOM_Node *a = nodeptr->firstAttribute; a != nullptr; a = a->nextSibling) {
    if (!map.Add(a)) {
      ydomNamedNodeMap_free(map.head);
      return nullptr;
    }
  }
  return map.head;
}

YDOM_Document *ydomNode_getOwnerDocument(YDOM_Node *nodeptr) {
  return nodeptr ? reinterpret_cast<YDOM_Document *>(nodeptr->ownerDocument) : nullptr;
}

const char *ydomNode_getNamespaceURI(YDOM_Node *nodeptr) {
  return nodeptr ? nodeptr->namespaceURI : nullptr;
}

const char *ydomNode_getPrefix(YDOM_Node *nodeptr) { return nodeptr ? nodeptr->prefix : nullptr; }

const char *ydomNode_getLocalName(YDOM_Node *nodeptr) {
  return nodeptr ? nodeptr->localName : nullptr;
}

int ydomNode_hasChildNodes(YDOM_Node *nodeptr) {
  return nodeptr != nullptr && nodeptr->firstChild != nullptr;
}

int ydomNode_hasAttributes(YDOM_Node *nodeptr) {
  return nodeptr != nullptr && nodeptr->nodeType == YDOM_ELEMENT_NODE &&
         nodeptr->firstAttribute != nullptr;
}

int ydomNode_appendChild(YDOM_Node *nodeptr, YDOM_Node *newChild) {
  if (nodeptr == nullptr || newChild == nullptr) return YDOM_ERR_INVALID_PARAMETER;
  // A node without an owner passes here and takes over the parent's owner further down.
  if (newChild->ownerDocument != nullptr && newChild->ownerDocument != nodeptr->ownerDocument)
    return YDOM_ERR_WRONG_DOCUMENT;
  // Linking a node below itself or one of its own descendants would close a loop in the tree.
  if (IsSelfOrAncestor(nodeptr, newChild) || !AcceptsChild(nodeptr, newChild))
    return YDOM_ERR_HIERARCHY_REQUEST;
  // A child of this parent moves to the end; a child of another parent is
  // taken out of that parent's list first, so no list is left pointing at
  // it.
  if (newChild->parentNode != nullptr) UnlinkChild(newChild);
  newChild->ownerDocument = nodeptr->ownerDocument;
  LinkLast(nodeptr, newChild);
  return YDOM_SUCCESS;
}

int ydomNode_insertBefore(YDOM_Node *nodeptr, YDOM_Node *newChild, YDOM_Node *refChild) {
  if (nodeptr == nullptr || newChild == nullptr) return YDOM_ERR_INVALID_PARAMETER;
  if (!AcceptsChild(nodeptr, newChild) || IsSelfOrAncestor(nodeptr, newChild))
    return YDOM_ERR_HIERARCHY_REQUEST;
  // Stricter than ydomNode_appendChild: the owners must be equal, so a node without one is refused
  // unless the parent has none either.
  if (nodeptr->ownerDocument != newChild->ownerDocument) return YDOM_ERR_WRONG_DOCUMENT;
  if (refChild == nullptr) return ydomNode_appendChild(nodeptr, newChild);
  if (refChild->parentNode != nodeptr) return YDOM_ERR_NOT_FOUND;
  if (newChild == refChild) return YDOM_SUCCESS;  // already in its place
  if (newChild->parentNode != nullptr) UnlinkChild(newChild);
  MarkChanged(nodeptr);
  MarkChanged(newChild);
  // Read only after the unlinking above. With children A, B, C and B moved before C, C's previous
  // sibling is A by now; read earlier it would be B, which would end up linked to itself.
  YDOM_Node *prev = refChild->previousSibling;
  newChild->previousSibling = prev;
  newChild->nextSibling = refChild;
  refChild->previousSibling = newChild;
  if (prev != nullptr) {
    prev->nextSibling = newChild;
  } else {
    // With no sibling before it, newChild becomes the head of the parent's list.
    nodeptr->firstChild = newChild;
  }
  newChild->parentNode = nodeptr;
  return YDOM_SUCCESS;
}

int ydomNode_removeChild(YDOM_Node *nodeptr, YDOM_Node *oldChild, YDOM_Node **returnNode) {
  if (nodeptr == nullptr || oldChild == nullptr) return YDOM_ERR_INVALID_PARAMETER;
  if (oldChild->parentNode != nodeptr) return YDOM_ERR_NOT_FOUND;
  UnlinkChild(oldChild);
  // The detached node passes to the caller, who then has to free it, or is freed at once when
  // returnNode is null.
  if (returnNode != nullptr) {
    *returnNode = oldChild;
  } else {
    FreeChain(oldChild);
  }
  return YDOM_SUCCESS;
}

int ydomNode_replaceChild(YDOM_Node *nodeptr, YDOM_Node *newChild, YDOM_Node *oldChild,
                          YDOM_Node **returnNode) {
  if (nodeptr == nullptr || newChild == nullptr || oldChild == nullptr)
    return YDOM_ERR_INVALID_PARAMETER;
  if (IsSelfOrAncestor(nodeptr, newChild) || !AcceptsChild(nodeptr, newChild))
    return YDOM_ERR_HIERARCHY_REQUEST;
  if (nodeptr->ownerDocument != newChild->ownerDocument) return YDOM_ERR_WRONG_DOCUMENT;
  if (oldChild->parentNode != nodeptr) return YDOM_ERR_NOT_FOUND;
  if (newChild == oldChild) {
    // Replacing a node by itself changes nothing; handing it out would let
    // the caller free a node that is still in the tree.
    if (returnNode != nullptr) *returnNode = nullptr;
    return YDOM_SUCCESS;
  }
  // Inserting first uses oldChild as the place mark, and a failure leaves it in the tree. newChild
  // may be a sibling: with A, B, C, replacing B by C gives A, C, B and then A, C.
  int rc = ydomNode_insertBefore(nodeptr, newChild, oldChild);
  if (rc != YDOM_SUCCESS) return rc;
  return ydomNode_removeChild(nodeptr, oldChild, returnNode);
}

YDOM_Node *ydomNode_cloneNode(YDOM_Node *nodeptr, int deep) {
  if (nodeptr == nullptr) return nullptr;
  return CloneTree(nodeptr, deep != 0);
}

void ydomNode_free(YDOM_Node *nodeptr) { FreeChain(nodeptr); }

// The cast holds because n is the first member, as ydom_layout.cc asserts.
void ydomAttr_free(YDOM_Attr *attrNode) { FreeChain(reinterpret_cast<YDOM_Node *>(attrNode)); }

void ydomCDATASection_init(YDOM_CDATASection *nodeptr) {
  // Resets the fields without freeing what they pointed to.
  if (nodeptr != nullptr) *nodeptr = YDOM_CDATASection{};
}

void ydomCDATASection_free(YDOM_CDATASection *nodeptr) {
  FreeChain(reinterpret_cast<YDOM_Node *>(nodeptr));
}

}  // extern "C"

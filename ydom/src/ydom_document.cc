// ydom_document.cc - the document family of the exported DOM interface.
#include <cstring>

#include "ydom.h"
#include "ydom_alloc.h"
#include "ydom_internal.h"
#include "ydom_report.h"
#include "ydom_tree.h"

using namespace ydom;

namespace ydom {

// All strings are gathered in one NodeInit before NewNode runs, so a failed creation leaves
// nothing here to undo. name must not be null; value may be, and namespaceURI is read only when
// split is set. doc is stored unchecked, so a null doc gives a node without an owner document,
// which the element functions can pass for a detached element.
YDOM_Node *NewNamedNode(YDOM_Document *doc, int type, const char *name, const char *value,
                        const char *namespaceURI, bool split) {
  NodeInit init;
  size_t len = std::strlen(name);
  init.Set(kFieldName, name, len);
  if (type == YDOM_ELEMENT_NODE) init.Set(kFieldTag, name, len);
  if (split) {
    // The first colon splits the name: "svg:rect" has len 8 and plen 3, so the prefix is "svg" and
    // the local name is the 8 - 3 - 1 = 4 bytes after the colon. A later colon stays in the local
    // name: "a:b:c" gives "a" and "b:c".
    const char *colon = static_cast<const char *>(std::memchr(name, ':', len));
    if (colon != nullptr) {
      size_t plen = static_cast<size_t>(colon - name);
      init.Set(kFieldPrefix, name, plen);
      init.Set(kFieldLocal, colon + 1, len - plen - 1);
    } else {
      // The local name is set even without a colon, because the namespace lookups skip a node
      // whose local name is null.
      init.Set(kFieldLocal, name, len);
    }
    init.Set(kFieldNamespace, namespaceURI);
  }
  if (value != nullptr) init.Set(kFieldValue, value);
  YDOM_Node *n = NewNode(type, init);
  if (n != nullptr) n->ownerDocument = reinterpret_cast<YDOM_Node *>(doc);
  return n;
}

// Matches are gathered in the order of the walk, and "*" accepts every element name. Null is
// returned both for a null argument and for a list that could not be completed, so the caller
// cannot tell these apart.
YDOM_NodeList *ElementsByTagName(YDOM_Node *start, const char *tagName) {
  if (start == nullptr || tagName == nullptr) return nullptr;
  bool all = std::strcmp(tagName, "*") == 0;
  ChainBuilder<YDOM_NodeList> list;
  // Returning true lets the walk go on. For a match the result of Add is passed on instead, and
  // list.failed tells afterwards whether a match was lost.
  WalkPreorder(start, false, [&](YDOM_Node *n) {
    if (n->nodeType == YDOM_ELEMENT_NODE && (all || StrEq(n->nodeName, tagName)))
      return list.Add(n);
    return true;
  });
  // A partial list is freed rather than returned, so that a caller never takes a cut-off result
  // for the full one.
  if (list.failed) {
    ydomNodeList_free(list.head);
    return nullptr;
  }
  return list.head;
}

// The namespace and the local name have separate wildcards, so "*" with "item" finds the item
// elements of every namespace, and a URI with "*" finds all elements of that namespace.
YDOM_NodeList *ElementsByTagNameNS(YDOM_Node *start, const char *namespaceURI,
                                   const char *localName) {
  if (start == nullptr || namespaceURI == nullptr || localName == nullptr) return nullptr;
  bool anyNs = std::strcmp(namespaceURI, "*") == 0;
  bool anyName = std::strcmp(localName, "*") == 0;
  ChainBuilder<YDOM_NodeList> list;
  WalkPreorder(start, false, [&](YDOM_Node *n) {
    // The null tests must come before strcmp, which does not accept null. They hold for the
    // wildcards too: an element without a namespace or local name is left out even when both
    // arguments are "*".
    if (n->nodeType == YDOM_ELEMENT_NODE && n->localName != nullptr && n->namespaceURI != nullptr &&
        (anyNs || std::strcmp(namespaceURI, n->namespaceURI) == 0) &&
        (anyName || std::strcmp(localName, n->localName) == 0))
      return list.Add(n);
    return true;
  });
  if (list.failed) {
    ydomNodeList_free(list.head);
    return nullptr;
  }
  return list.head;
}

}  // namespace ydom

namespace {

// The body of the ...Ex creations of a named node (element or attribute):
// *out is cleared first (when out is given), then receives the new node of
// kind type named name, with namespaceURI when namespaced.
// YDOM_ERR_INVALID_PARAMETER for a null out, document or name (or
// namespace, when namespaced), YDOM_ERR_NO_MEMORY, or YDOM_SUCCESS.
template <class Node>
int CreateNamedEx(YDOM_Document *doc, unsigned short type, const char *name,
                  const char *namespaceURI, bool namespaced, Node **out) {
  // out is tested before the other arguments because the next statement writes through it. From
  // there on every failure leaves null in *out, so a caller can go by the pointer alone.
  if (out == nullptr) return YDOM_ERR_INVALID_PARAMETER;
  *out = nullptr;
  if (doc == nullptr || name == nullptr || (namespaced && namespaceURI == nullptr))
    return YDOM_ERR_INVALID_PARAMETER;
  // namespaced also serves as the split flag: the plain creations keep a name such as "a:b" whole
  // and set no prefix, local name or namespace.
  YDOM_Node *n = NewNamedNode(doc, type, name, nullptr, namespaceURI, namespaced);
  if (n == nullptr) return YDOM_ERR_NO_MEMORY;
  *out = reinterpret_cast<Node *>(n);
  return YDOM_SUCCESS;
}

// A new text or CDATA node of doc holding a copy of data, named by the
// shared static name of its kind; null when memory runs out.
YDOM_Node *NewCharacterNode(YDOM_Document *doc, unsigned short type, const char *name,
                            size_t nameLength, const char *data) {
  NodeInit init;
  // nameLength is the length without the terminating NUL and must belong to the very text that
  // name points at.
  init.Set(kFieldName, name, nameLength, true);
  init.Set(kFieldValue, data);
  YDOM_Node *n = NewNode(type, init);
  if (n != nullptr) n->ownerDocument = reinterpret_cast<YDOM_Node *>(doc);
  return n;
}

// The body of the ...Ex creations of a text or CDATA node, with the same
// results as CreateNamedEx for a null out, document or data.
template <class Node>
int CreateCharacterEx(YDOM_Document *doc, unsigned short type, const char *name, size_t nameLength,
                      const char *data, Node **out) {
  if (out == nullptr) return YDOM_ERR_INVALID_PARAMETER;
  *out = nullptr;
  if (doc == nullptr || data == nullptr) return YDOM_ERR_INVALID_PARAMETER;
  *out = reinterpret_cast<Node *>(NewCharacterNode(doc, type, name, nameLength, data));
  // A null node is the only sign of failure that NewCharacterNode gives, and it is reported as
  // lack of memory.
  return *out != nullptr ? YDOM_SUCCESS : YDOM_ERR_NO_MEMORY;
}

}  // namespace

extern "C" {

// Every field is overwritten with its default and nothing the old fields pointed at is released,
// so this suits fresh storage, not a document in use.
void ydomDocument_init(YDOM_Document *doc) {
  if (doc != nullptr) *doc = YDOM_Document{};
}

int ydomDocument_createDocumentEx(YDOM_Document **doc) {
  if (doc == nullptr) return YDOM_ERR_INVALID_PARAMETER;
  NodeInit init;
  // sizeof counts the NUL, hence the - 1: "#document" gives 10 - 1 = 9. The literal must stay
  // equal to the text of kNameDocument, since only its length is used here.
  init.Set(kFieldName, kNameDocument, sizeof("#document") - 1, true);
  YDOM_Node *n = NewNode(YDOM_DOCUMENT_NODE, init);
  if (n == nullptr) {
    *doc = nullptr;
    return YDOM_ERR_NO_MEMORY;
  }
  // A document is its own owner, so ownerDocument of the root can be read like that of any node
  // created from it.
  n->ownerDocument = n;
  *doc = reinterpret_cast<YDOM_Document *>(n);
  return YDOM_SUCCESS;
}

YDOM_Document *ydomDocument_createDocument(void) {
  YDOM_Document *doc = nullptr;
  // The code can be dropped because doc stays null on failure.
  ydomDocument_createDocumentEx(&doc);
  return doc;
}

int ydomDocument_createElementEx(YDOM_Document *doc, const char *tagName,
                                 YDOM_Element **rtElement) {
  return CreateNamedEx(doc, YDOM_ELEMENT_NODE, tagName, nullptr, false, rtElement);
}

YDOM_Element *ydomDocument_createElement(YDOM_Document *doc, const char *tagName) {
  YDOM_Element *e = nullptr;
  int rc = ydomDocument_createElementEx(doc, tagName, &e);
  if (rc != YDOM_SUCCESS) {
    // The Ex function called above reports nothing itself, so the failure is reported here, null
    // arguments included.
    YDOM_REPORT_CODE("ydomDocument_createElement", rc);
    return nullptr;
  }
  return e;
}

int ydomDocument_createTextNodeEx(YDOM_Document *doc, const char *data, YDOM_Node **textNode) {
  return CreateCharacterEx(doc, YDOM_TEXT_NODE, kNameText, sizeof("#text") - 1, data, textNode);
}

YDOM_Node *ydomDocument_createTextNode(YDOM_Document *doc, const char *data) {
  YDOM_Node *n = nullptr;
  ydomDocument_createTextNodeEx(doc, data, &n);
  return n;
}

int ydomDocument_createCDATASectionEx(YDOM_Document *doc, const char *data,
                                      YDOM_CDATASection **cdNode) {
  return CreateCharacterEx(doc, YDOM_CDATA_SECTION_NODE, kNameCdata, sizeof("#cdata-section") - 1,
                           data, cdNode);
}

YDOM_CDATASection *ydomDocument_createCDATASection(YDOM_Document *doc, const char *data) {
  YDOM_CDATASection *n = nullptr;
  ydomDocument_createCDATASectionEx(doc, data, &n);
  return n;
}

int ydomDocument_createAttributeEx(YDOM_Document *doc, const char *name, YDOM_Attr **attrNode) {
  return CreateNamedEx(doc, YDOM_ATTRIBUTE_NODE, name, nullptr, false, attrNode);
}

YDOM_Attr *ydomDocument_createAttribute(YDOM_Document *doc, const char *name) {
  YDOM_Attr *a = nullptr;
  ydomDocument_createAttributeEx(doc, name, &a);
  return a;
}

int ydomDocument_createElementNSEx(YDOM_Document *doc, const char *namespaceURI,
                                   const char *qualifiedName, YDOM_Element **rtElement) {
  const int rc =
      CreateNamedEx(doc, YDOM_ELEMENT_NODE, qualifiedName, namespaceURI, true, rtElement);
  // Here the Ex function does the reporting, so ydomDocument_createElementNS, which calls it, must
  // not report again or one failure would show up twice.
  if (rc != YDOM_SUCCESS) YDOM_REPORT_CODE("ydomDocument_createElementNSEx", rc);
  return rc;
}

YDOM_Element *ydomDocument_createElementNS(YDOM_Document *doc, const char *namespaceURI,
                                           const char *qualifiedName) {
  YDOM_Element *e = nullptr;
  ydomDocument_createElementNSEx(doc, namespaceURI, qualifiedName, &e);
  return e;
}

int ydomDocument_createAttributeNSEx(YDOM_Document *doc, const char *namespaceURI,
                                     const char *qualifiedName, YDOM_Attr **attrNode) {
  return CreateNamedEx(doc, YDOM_ATTRIBUTE_NODE, qualifiedName, namespaceURI, true, attrNode);
}

YDOM_Attr *ydomDocument_createAttributeNS(YDOM_Document *doc, const char *namespaceURI,
                                          const char *qualifiedName) {
  YDOM_Attr *a = nullptr;
  ydomDocument_createAttributeNSEx(doc, namespaceURI, qualifiedName, &a);
  return a;
}

YDOM_NodeList *ydomDocument_getElementsByTagName(YDOM_Document *doc, const char *tagName) {
  return ElementsByTagName(reinterpret_cast<YDOM_Node *>(doc), tagName);
}

YDOM_NodeList *ydomDocument_getElementsByTagNameNS(YDOM_Document *doc, const char *namespaceURI,
                                                   const char *localName) {
  return ElementsByTagNameNS(reinterpret_cast<YDOM_Node *>(doc), namespaceURI, localName);
}

// The argument is compared with element names, and the first match in preorder ends the walk by
// returning false from the callback. Null means a null argument or no match.
YDOM_Element *ydomDocument_getElementById(YDOM_Document *doc, const char *tagName) {
  if (doc == nullptr || tagName == nullptr) return nullptr;
  YDOM_Node *found = nullptr;
  WalkPreorder(reinterpret_cast<YDOM_Node *>(doc), true, [&](YDOM_Node *n) {
    if (n->nodeType == YDOM_ELEMENT_NODE && StrEq(n->nodeName, tagName)) {
      found = n;
      return false;
    }
    return true;
  });
  return reinterpret_cast<YDOM_Element *>(found);
}

// The result is a clone that belongs to doc but is not yet linked into its tree; inserting it is
// left to the caller. *rtNode is cleared before the checks, so it is null after every failure.
// Documents are refused, and a failed clone is reported as YDOM_ERR_FAILED.
int ydomDocument_importNode(YDOM_Document *doc, YDOM_Node *importNode, int deep,
                            YDOM_Node **rtNode) {
  if (rtNode != nullptr) *rtNode = nullptr;
  if (doc == nullptr || importNode == nullptr || rtNode == nullptr)
    return YDOM_ERR_INVALID_PARAMETER;
  if (importNode->nodeType == YDOM_DOCUMENT_NODE) return YDOM_ERR_NOT_SUPPORTED;
  YDOM_Node *copy = ydomNode_cloneNode(importNode, deep);
  if (copy == nullptr) return YDOM_ERR_FAILED;
  auto *owner = reinterpret_cast<YDOM_Node *>(doc);
  // The whole copy is moved to the new owner, since ydomElement_setAttributeNode and its namespace
  // variant compare ownerDocument pointers and refuse nodes of another document.
  WalkPreorder(copy, false, [&](YDOM_Node *n) {
    n->ownerDocument = owner;
    // Attributes hang on each node's own list, so they are given the new owner here one by one.
    for (YDOM_Node *a = n->firstAttribute; a != nullptr; a = a->nextSibling)
      a->ownerDocument = owner;
    return true;
  });
  *rtNode = copy;
  return YDOM_SUCCESS;
}

void ydomDocument_free(YDOM_Document *doc) { FreeChain(reinterpret_cast<YDOM_Node *>(doc)); }

}  // extern "C"

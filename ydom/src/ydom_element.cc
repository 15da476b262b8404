// ydom_element.cc - the element family of the exported DOM interface.
#include <cstring>

#include "ydom.h"
#include "ydom_alloc.h"
#include "ydom_chars.h"
#include "ydom_internal.h"
#include "ydom_tree.h"

using namespace ydom;

namespace {

inline YDOM_Node *AsNode(YDOM_Element *e) { return reinterpret_cast<YDOM_Node *>(e); }
inline YDOM_Node *AsNode(YDOM_Attr *a) { return reinterpret_cast<YDOM_Node *>(a); }
inline YDOM_Attr *AsAttr(YDOM_Node *n) { return reinterpret_cast<YDOM_Attr *>(n); }

// The name test: every byte is one character; the first must be a
// name-start character and the others name characters (so a byte of 0x80
// or above always fails).  The empty name fails.
bool PassesNameTest(const char *name) {
  // The bytes are read as unsigned because they index kByteClass: a negative char would land
  // before the table. "a1" passes, while "1a" fails on its first byte, a digit being a name
  // character but not a name-start character.
  const auto *p = reinterpret_cast<const unsigned char *>(name);
  if (!(kByteClass[*p] & kCharNameStart)) return false;
  for (++p; *p != 0; ++p) {
    if (!(kByteClass[*p] & kCharName)) return false;
  }
  return true;
}

// Gives the first match in list order, or null. The callers check element beforehand.
YDOM_Node *FindByName(YDOM_Element *element, const char *name) {
  for (YDOM_Node *a = element->n.firstAttribute; a != nullptr; a = a->nextSibling) {
    if (StrEq(a->nodeName, name)) return a;
  }
  return nullptr;
}

// Both strings must match, and an attribute lacking either one is passed over, which also keeps
// null away from strcmp. An attribute created by ydomElement_setAttribute is given no namespace,
// so it is found by name only.
YDOM_Node *FindByNS(YDOM_Element *element, const char *namespaceURI, const char *localName) {
  for (YDOM_Node *a = element->n.firstAttribute; a != nullptr; a = a->nextSibling) {
    if (a->localName != nullptr && a->namespaceURI != nullptr &&
        std::strcmp(a->localName, localName) == 0 &&
        std::strcmp(a->namespaceURI, namespaceURI) == 0)
      return a;
  }
  return nullptr;
}

// Puts attr in the place of old in the element's attribute list and
// detaches old.
void ReplaceInList(YDOM_Element *element, YDOM_Node *old, YDOM_Node *attr) {
  MarkChanged(AsNode(element));
  MarkChanged(old);
  MarkChanged(attr);
  // attr takes over both links while old still holds them; clearing old first would lose the
  // neighbours. With the list a, b, c and b replaced by x, x points to a and c, then a and c are
  // turned to x. The position in the list is thus kept.
  attr->previousSibling = old->previousSibling;
  attr->nextSibling = old->nextSibling;
  if (old->previousSibling != nullptr) {
    old->previousSibling->nextSibling = attr;
  } else {
    // Without a previous sibling old was the head, so the element itself must point to attr.
    element->n.firstAttribute = attr;
  }
  if (old->nextSibling != nullptr) old->nextSibling->previousSibling = attr;
  old->previousSibling = nullptr;
  old->nextSibling = nullptr;
  // A null ownerElement marks the attribute as free. If it stayed set, putting old into an element
  // again would fail with YDOM_ERR_INUSE_ATTRIBUTE.
  AsAttr(old)->ownerElement = nullptr;
}

// The list has no tail pointer, so the end is found by walking it, and attributes keep the order
// in which they were added. As with ReplaceInList, the caller sets ownerElement of attr and makes
// sure that attr is in no list yet.
void AppendToList(YDOM_Element *element, YDOM_Node *attr) {
  MarkChanged(AsNode(element));
  MarkChanged(attr);
  YDOM_Node *last = element->n.firstAttribute;
  if (last == nullptr) {
    element->n.firstAttribute = attr;
    attr->previousSibling = nullptr;
  } else {
    while (last->nextSibling != nullptr) last = last->nextSibling;
    last->nextSibling = attr;
    attr->previousSibling = last;
  }
  attr->nextSibling = nullptr;
}

// Hands a replaced attribute to the caller, or frees it.
void HandOut(YDOM_Node *old, YDOM_Attr **rtAttr) {
  // Runs after ReplaceInList has cut the sibling links of old, so the attributes still in the list
  // cannot be reached through them. When rtAttr is given, the caller takes over the node.
  if (rtAttr != nullptr) {
    *rtAttr = AsAttr(old);
  } else {
    FreeChain(old);
  }
}

}  // namespace

extern "C" {

void ydomElement_init(YDOM_Element *element) {
  if (element != nullptr) *element = YDOM_Element{};
}

const char *ydomElement_getTagName(YDOM_Element *element) {
  return element ? element->tagName : nullptr;
}

// The result is the node's own string, not a copy, so it must not be used after the attribute is
// changed or freed. Null stands for a null argument, a missing attribute or an attribute without a
// value.
const char *ydomElement_getAttribute(YDOM_Element *element, const char *name) {
  if (element == nullptr || name == nullptr) return nullptr;
  YDOM_Node *a = FindByName(element, name);
  return a ? a->nodeValue : nullptr;
}

int ydomElement_setAttribute(YDOM_Element *element, const char *name, const char *value) {
  if (element == nullptr || name == nullptr || value == nullptr) return YDOM_ERR_INVALID_PARAMETER;
  if (!PassesNameTest(name)) return YDOM_ERR_INVALID_CHARACTER;
  YDOM_Node *a = FindByName(element, name);
  // An existing attribute keeps its node and its place in the list and only gets a new value, so
  // pointers from ydomElement_getAttributeNode stay good.
  if (a != nullptr) return SetFieldStr(a, kFieldValue, value);
  // The new attribute takes the element's owner document, which a detached
  // copy may lack.
  YDOM_Node *attr = NewNamedNode(reinterpret_cast<YDOM_Document *>(element->n.ownerDocument),
                                 YDOM_ATTRIBUTE_NODE, name, value, nullptr, false);
  if (attr == nullptr) return YDOM_ERR_NO_MEMORY;
  // No attribute of this name exists at this point, so nothing can be replaced and no output is
  // needed. On failure attr has not been linked, so it is still ours to free.
  int rc = ydomElement_setAttributeNode(element, AsAttr(attr), nullptr);
  if (rc != YDOM_SUCCESS) FreeChain(attr);
  return rc;
}

int ydomElement_removeAttribute(YDOM_Element *element, const char *name) {
  if (element == nullptr || name == nullptr) return YDOM_ERR_INVALID_PARAMETER;
  YDOM_Node *a = FindByName(element, name);
  // The node stays in the list and only its value is reset, so ydomElement_hasAttribute still
  // finds the name afterwards. A missing attribute counts as success.
  if (a != nullptr) SetField(a, kFieldValue, nullptr, 0);
  return YDOM_SUCCESS;
}

YDOM_Attr *ydomElement_getAttributeNode(YDOM_Element *element, const char *name) {
  if (element == nullptr || name == nullptr) return nullptr;
  return AsAttr(FindByName(element, name));
}

// On success the element holds newAttr; on an error the caller keeps it and *rtAttr is not
// written. An attribute of the same name is replaced and goes to *rtAttr, or is freed when rtAttr
// is null.
int ydomElement_setAttributeNode(YDOM_Element *element, YDOM_Attr *newAttr, YDOM_Attr **rtAttr) {
  if (element == nullptr || newAttr == nullptr) return YDOM_ERR_INVALID_PARAMETER;
  YDOM_Node *attr = AsNode(newAttr);
  // The pointers are compared as they are, so an element and an attribute that both lack an owner
  // document fit together.
  if (attr->ownerDocument != element->n.ownerDocument) return YDOM_ERR_WRONG_DOCUMENT;
  // This also refuses an attribute already in this same element, where the namespace variant
  // reports success. It keeps one node from being linked twice.
  if (newAttr->ownerElement != nullptr) return YDOM_ERR_INUSE_ATTRIBUTE;
  newAttr->ownerElement = element;
  YDOM_Node *old = FindByName(element, attr->nodeName);
  if (old != nullptr) {
    ReplaceInList(element, old, attr);
    HandOut(old, rtAttr);
  } else {
    AppendToList(element, attr);
    if (rtAttr != nullptr) *rtAttr = nullptr;
  }
  return YDOM_SUCCESS;
}

// rtAttr is required because the removed node is not freed here but handed to the caller. It is
// left unwritten when nothing matches.
int ydomElement_removeAttributeNode(YDOM_Element *element, YDOM_Attr *oldAttr, YDOM_Attr **rtAttr) {
  if (element == nullptr || oldAttr == nullptr || rtAttr == nullptr)
    return YDOM_ERR_INVALID_PARAMETER;
  YDOM_Node *want = AsNode(oldAttr);
  YDOM_Node *found = nullptr;
  for (YDOM_Node *a = element->n.firstAttribute; a != nullptr; a = a->nextSibling) {
    // Either the very node or one equal in name, value, type, namespace, prefix and local name
    // will do. A look-alike can therefore serve as the key, and *rtAttr may then differ from
    // oldAttr, which stays untouched.
    if (a == want || (StrEq(a->nodeName, want->nodeName) && StrEq(a->nodeValue, want->nodeValue) &&
                      a->nodeType == want->nodeType && StrEq(a->namespaceURI, want->namespaceURI) &&
                      StrEq(a->prefix, want->prefix) && StrEq(a->localName, want->localName))) {
      found = a;
      break;
    }
  }
  if (found == nullptr) return YDOM_ERR_NOT_FOUND;
  MarkChanged(AsNode(element));
  MarkChanged(found);
  if (found->previousSibling != nullptr) {
    found->previousSibling->nextSibling = found->nextSibling;
  } else {
    element->n.firstAttribute = found->nextSibling;
  }
  if (found->nextSibling != nullptr) found->nextSibling->previousSibling = found->previousSibling;
  // The links are cleared only after both neighbours have been joined, since the steps above read
  // them.
  found->previousSibling = nullptr;
  found->nextSibling = nullptr;
  AsAttr(found)->ownerElement = nullptr;
  *rtAttr = AsAttr(found);
  return YDOM_SUCCESS;
}

YDOM_NodeList *ydomElement_getElementsByTagName(YDOM_Element *element, const char *tagName) {
  return ElementsByTagName(AsNode(element), tagName);
}

const char *ydomElement_getAttributeNS(YDOM_Element *element, const char *namespaceURI,
                                       const char *localname) {
  if (element == nullptr || namespaceURI == nullptr || localname == nullptr) return nullptr;
  YDOM_Node *a = FindByNS(element, namespaceURI, localname);
  return a ? a->nodeValue : nullptr;
}

int ydomElement_setAttributeNS(YDOM_Element *element, const char *namespaceURI,
                               const char *qualifiedName, const char *value) {
  if (element == nullptr || namespaceURI == nullptr || qualifiedName == nullptr || value == nullptr)
    return YDOM_ERR_INVALID_PARAMETER;
  if (!PassesNameTest(qualifiedName)) return YDOM_ERR_INVALID_CHARACTER;
  // For "xml:lang" plen is 3 and local is "lang"; for "lang" plen is 0 and local is the whole
  // name.
  const char *colon = std::strchr(qualifiedName, ':');
  size_t plen = colon ? static_cast<size_t>(colon - qualifiedName) : 0;
  const char *local = colon ? colon + 1 : qualifiedName;
  // The length test makes the prefix exactly "xml", so a longer one such as "xmlfoo" is not held
  // to the XML namespace.
  if (colon != nullptr && plen == 3 && std::strncmp(qualifiedName, "xml", 3) == 0 &&
      std::strcmp(namespaceURI, kXmlNamespaceUri) != 0)
    return YDOM_ERR_NAMESPACE;
  if (std::strcmp(qualifiedName, "xmlns") == 0 &&
      std::strcmp(namespaceURI, kXmlnsNamespaceUri) != 0)
    return YDOM_ERR_NAMESPACE;
  // The lookup ignores the prefix: with the same URI, "a:x" and "b:x" name one attribute, whose
  // value and prefix are then updated in place.
  YDOM_Node *a = FindByNS(element, namespaceURI, local);
  if (a != nullptr) {
    int rc = SetFieldStr(a, kFieldValue, value);
    if (rc != YDOM_SUCCESS) return rc;
    return SetField(a, kFieldPrefix, colon ? qualifiedName : nullptr, plen);
  }
  YDOM_Node *attr = NewNamedNode(reinterpret_cast<YDOM_Document *>(element->n.ownerDocument),
                                 YDOM_ATTRIBUTE_NODE, qualifiedName, value, namespaceURI, true);
  if (attr == nullptr) return YDOM_ERR_NO_MEMORY;
  // Whatever the reason, the caller gets YDOM_ERR_FAILED. The node was not linked in that case and
  // is freed here.
  if (ydomElement_setAttributeNodeNS(element, AsAttr(attr), nullptr) != YDOM_SUCCESS) {
    FreeChain(attr);
    return YDOM_ERR_FAILED;
  }
  return YDOM_SUCCESS;
}

int ydomElement_removeAttributeNS(YDOM_Element *element, const char *namespaceURI,
                                  const char *localName) {
  if (element == nullptr || namespaceURI == nullptr || localName == nullptr)
    return YDOM_ERR_INVALID_PARAMETER;
  YDOM_Node *a = FindByNS(element, namespaceURI, localName);
  if (a != nullptr) SetField(a, kFieldValue, nullptr, 0);
  return YDOM_SUCCESS;
}

YDOM_Attr *ydomElement_getAttributeNodeNS(YDOM_Element *element, const char *namespaceURI,
                                          const char *localName) {
  if (element == nullptr || namespaceURI == nullptr || localName == nullptr) return nullptr;
  return AsAttr(FindByNS(element, namespaceURI, localName));
}

int ydomElement_setAttributeNodeNS(YDOM_Element *element, YDOM_Attr *newAttr, YDOM_Attr **rcAttr) {
  if (element == nullptr || newAttr == nullptr) return YDOM_ERR_INVALID_PARAMETER;
  YDOM_Node *attr = AsNode(newAttr);
  if (attr->ownerDocument != element->n.ownerDocument) return YDOM_ERR_WRONG_DOCUMENT;
  // This test must precede the in-use test below, which would otherwise refuse an attribute that
  // is already in place.
  if (newAttr->ownerElement == element) {
    // Already in this element's list: nothing to change or hand out.
    if (rcAttr != nullptr) *rcAttr = nullptr;
    return YDOM_SUCCESS;
  }
  if (newAttr->ownerElement != nullptr) return YDOM_ERR_INUSE_ATTRIBUTE;
  newAttr->ownerElement = element;
  YDOM_Node *old = nullptr;
  // Only an attribute with both a local name and a namespace can replace another; without them it
  // is appended with no search by node name.
  if (attr->localName != nullptr && attr->namespaceURI != nullptr)
    old = FindByNS(element, attr->namespaceURI, attr->localName);
  if (old != nullptr) {
    ReplaceInList(element, old, attr);
    HandOut(old, rcAttr);
  } else {
    AppendToList(element, attr);
    if (rcAttr != nullptr) *rcAttr = nullptr;
  }
  return YDOM_SUCCESS;
}

YDOM_NodeList *ydomElement_getElementsByTagNameNS(YDOM_Element *element, const char *namespaceURI,
                                                  const char *localName) {
  return ElementsByTagNameNS(AsNode(element), namespaceURI, localName);
}

// Presence depends on the node, not on its value, so an attribute with a null value counts as
// present. Null arguments give 0.
int ydomElement_hasAttribute(YDOM_Element *element, const char *name) {
  if (element == nullptr || name == nullptr) return 0;
  return FindByName(element, name) != nullptr;
}

int ydomElement_hasAttributeNS(YDOM_Element *element, const char *namespaceURI,
                               const char *localName) {
  if (element == nullptr || namespaceURI == nullptr || localName == nullptr) return 0;
  return FindByNS(element, namespaceURI, localName) != nullptr;
}

void ydomElement_free(YDOM_Element *element) { FreeChain(AsNode(element)); }

}  // extern "C"

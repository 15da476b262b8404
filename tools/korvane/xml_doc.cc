// xml_doc.cc - reading helpers over the DOM.
#include "xml_doc.h"

#include <cstring>

namespace korvane_cli {
namespace {

// Walks sibling lists of the DOM to find elements by local name and collect their text. Null nodes
// are accepted throughout and come out as null, an empty list or an empty string, so lookups can
// be chained without checks between them. Returned node pointers are borrowed: they stay valid
// only while the document that holds them lives.
std::string Trim(const std::string &text) {
  const char *ws = " \t\r\n";
  const size_t first = text.find_first_not_of(ws);
  if (first == std::string::npos) return std::string();
  const size_t last = text.find_last_not_of(ws);
  // For two spaces, "ab" and a space, first is 2 and last is 3, so two characters are kept.
  return text.substr(first, last - first + 1);
}

bool IsElement(YDOM_Node *node) {
  return node != nullptr && ydomNode_getNodeType(node) == YDOM_ELEMENT_NODE;
}

}  // namespace

XmlDocument ParseXml(const std::string &text) {
  YDOM_Document *doc = nullptr;
  // The parser gets a plain C string, so text after an embedded NUL is not seen. On success the
  // returned pointer owns the document and frees it.
  if (ydomParseBufferEx(text.c_str(), &doc) != YDOM_SUCCESS) return XmlDocument();
  return XmlDocument(doc);
}

YDOM_Node *RootElement(YDOM_Document *doc) {
  if (doc == nullptr) return nullptr;
  // Comments and processing instructions may stand before the root, so the first child is not
  // necessarily an element.
  for (YDOM_Node *n = ydomNode_getFirstChild(&doc->n); n != nullptr; n = ydomNode_getNextSibling(n))
    if (IsElement(n)) return n;
  return nullptr;
}

std::string LocalName(YDOM_Node *node) {
  if (node == nullptr) return std::string();
  const char *local = ydomNode_getLocalName(node);
  if (local != nullptr) return local;
  // Without a local name from the DOM, the prefix is cut at the first colon: "u:PlayResponse"
  // gives "PlayResponse", and a name without a colon is returned whole.
  const char *name = ydomNode_getNodeName(node);
  if (name == nullptr) return std::string();
  const char *colon = std::strchr(name, ':');
  return colon != nullptr ? colon + 1 : name;
}

YDOM_Node *Child(YDOM_Node *parent, const char *name) {
  if (parent == nullptr) return nullptr;
  for (YDOM_Node *n = ydomNode_getFirstChild(parent); n != nullptr; n = ydomNode_getNextSibling(n))
    if (IsElement(n) && LocalName(n) == name) return n;
  return nullptr;
}

std::vector<YDOM_Node *> Children(YDOM_Node *parent, const char *name) {
  std::vector<YDOM_Node *> out;
  if (parent == nullptr) return out;
  for (YDOM_Node *n = ydomNode_getFirstChild(parent); n != nullptr; n = ydomNode_getNextSibling(n))
    if (IsElement(n) && LocalName(n) == name) out.push_back(n);
  return out;
}

std::vector<YDOM_Node *> ElementChildren(YDOM_Node *parent) {
  std::vector<YDOM_Node *> out;
  if (parent == nullptr) return out;
  for (YDOM_Node *n = ydomNode_getFirstChild(parent); n != nullptr; n = ydomNode_getNextSibling(n))
    if (IsElement(n)) out.push_back(n);
  return out;
}

std::string Text(YDOM_Node *element) { return Trim(RawText(element)); }

// Joins the direct text and CDATA children in order, as one value may be split over several nodes.
// Text inside nested elements is left out: for "a", an element holding "x", then "c", the result
// is "ac".
std::string RawText(YDOM_Node *element) {
  if (element == nullptr) return std::string();
  std::string text;
  for (YDOM_Node *n = ydomNode_getFirstChild(element); n != nullptr;
       n = ydomNode_getNextSibling(n)) {
    const unsigned short type = ydomNode_getNodeType(n);
    if (type == YDOM_TEXT_NODE || type == YDOM_CDATA_SECTION_NODE) {
      const char *value = ydomNode_getNodeValue(n);
      if (value != nullptr) text += value;
    }
  }
  return text;
}

// A missing child and an empty one both give an empty string; use Child where the difference
// matters.
std::string ChildText(YDOM_Node *parent, const char *name) { return Text(Child(parent, name)); }

std::string Attribute(YDOM_Node *element, const char *name) {
  if (!IsElement(element)) return std::string();
  // Attributes hang on a list of their own, not among the children; the first match wins.
  for (YDOM_Node *a = element->firstAttribute; a != nullptr; a = a->nextSibling) {
    if (LocalName(a) == name) {
      const char *value = ydomNode_getNodeValue(a);
      return value != nullptr ? value : std::string();
    }
  }
  return std::string();
}

}  // namespace korvane_cli

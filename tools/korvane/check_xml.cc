// check_xml.cc - DOM helpers of the checker.
#include "check_xml.h"

#include <cstring>

#include "check_http.h"

namespace korvane_cli {
namespace check {
namespace {

// Wraps the YDOM parser in small helpers that find elements and read names, text and attributes,
// plus an escaper for writing XML. Lookups go by local name, so the prefix a document chose does
// not matter. Elements and FirstElement feed ChildValue, which lets a caller go from a parent to a
// child's trimmed text in one call. The node readers accept null and return something empty, so
// lookups can be chained without checks between them.
bool IsElement(YDOM_Node *node) {
  return node != nullptr && ydomNode_getNodeType(node) == YDOM_ELEMENT_NODE;
}

}  // namespace

Xml ParseXmlText(const std::string &text) {
  YDOM_Document *doc = nullptr;
  // A parse failure yields a default-constructed Xml rather than an error code, so callers must
  // test the result.
  if (ydomParseBufferEx(text.c_str(), &doc) != YDOM_SUCCESS) return Xml();
  return Xml(doc);
}

YDOM_Node *DocumentElement(YDOM_Document *doc) {
  if (doc == nullptr) return nullptr;
  // Comments and processing instructions may stand before the root element, so the first child is
  // not necessarily it.
  for (YDOM_Node *n = ydomNode_getFirstChild(&doc->n); n != nullptr; n = ydomNode_getNextSibling(n))
    if (IsElement(n)) return n;
  return nullptr;
}

std::string ElementName(YDOM_Node *node) {
  if (node == nullptr) return std::string();
  const char *local = ydomNode_getLocalName(node);
  if (local != nullptr) return local;
  const char *name = ydomNode_getNodeName(node);
  if (name == nullptr) return std::string();
  // Without a local name the prefix is cut off by hand: "s:Envelope" becomes "Envelope".
  const char *colon = std::strchr(name, ':');
  return colon != nullptr ? colon + 1 : name;
}

std::string ElementNamespace(YDOM_Node *node) {
  if (node == nullptr) return std::string();
  const char *ns = ydomNode_getNamespaceURI(node);
  return ns != nullptr ? ns : std::string();
}

// Looks at direct children only, in document order; a null name matches every element. The
// pointers refer into the tree and are valid only while its document lives.
std::vector<YDOM_Node *> Elements(YDOM_Node *parent, const char *name) {
  std::vector<YDOM_Node *> out;
  if (parent == nullptr) return out;
  for (YDOM_Node *n = ydomNode_getFirstChild(parent); n != nullptr; n = ydomNode_getNextSibling(n))
    if (IsElement(n) && (name == nullptr || ElementName(n) == name)) out.push_back(n);
  return out;
}

YDOM_Node *FirstElement(YDOM_Node *parent, const char *name) {
  const std::vector<YDOM_Node *> all = Elements(parent, name);
  return all.empty() ? nullptr : all[0];
}

std::string ElementRawText(YDOM_Node *node) {
  if (node == nullptr) return std::string();
  std::string text;
  for (YDOM_Node *n = ydomNode_getFirstChild(node); n != nullptr; n = ydomNode_getNextSibling(n)) {
    const unsigned short type = ydomNode_getNodeType(n);
    // Text may be split over several text and CDATA nodes, so they are joined. Text inside nested
    // elements is not included.
    if (type == YDOM_TEXT_NODE || type == YDOM_CDATA_SECTION_NODE) {
      const char *value = ydomNode_getNodeValue(n);
      if (value != nullptr) text += value;
    }
  }
  return text;
}

std::string ElementText(YDOM_Node *node) { return Trim(ElementRawText(node)); }

// A missing child and an empty one both give an empty string; use FirstElement to tell them apart.
std::string ChildValue(YDOM_Node *parent, const char *name) {
  return ElementText(FirstElement(parent, name));
}

std::string AttributeValue(YDOM_Node *node, const char *name, bool *present) {
  // Cleared first so that every early return reports absence; the flag is what separates a missing
  // attribute from an empty one.
  if (present != nullptr) *present = false;
  if (!IsElement(node)) return std::string();
  for (YDOM_Node *a = node->firstAttribute; a != nullptr; a = a->nextSibling) {
    if (ElementName(a) == name) {
      if (present != nullptr) *present = true;
      const char *value = ydomNode_getNodeValue(a);
      return value != nullptr ? value : std::string();
    }
  }
  return std::string();
}

std::string AttributeNamespace(YDOM_Node *node, const char *name) {
  if (!IsElement(node)) return std::string();
  for (YDOM_Node *a = node->firstAttribute; a != nullptr; a = a->nextSibling)
    if (ElementName(a) == name) return ElementNamespace(a);
  return std::string();
}

std::string XmlEscape(const std::string &text) {
  std::string out;
  out.reserve(text.size());
  // A single pass over the input means the ampersands of added entities are not escaped again.
  // Apostrophes stay as they are, so attribute values built from this need double quotes.
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace check
}  // namespace korvane_cli

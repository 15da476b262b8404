// xml_doc.cc - reading helpers over the DOM, on the C++ layer's.
#include "xml_doc.h"

namespace korvane_cli {

namespace detail = korvane::detail;

// The parser receives a C string, so it reads text only up to its first NUL byte.
XmlDocument ParseXml(const std::string &text) {
  YDOM_Document *doc = nullptr;
  if (ydomParseBufferEx(text.c_str(), &doc) != YDOM_SUCCESS) return XmlDocument();
  // The returned pointer owns doc, so nodes read from it are valid only while the caller keeps
  // that pointer.
  return XmlDocument(doc);
}

YDOM_Node *RootElement(YDOM_Document *doc) {
  // A failed ParseXml leaves a null document, which gives a null root here instead of reaching the
  // DOM helpers.
  return doc != nullptr ? detail::first_element(detail::as_node(doc)) : nullptr;
}

std::string LocalName(YDOM_Node *node) {
  return node != nullptr ? detail::local_name(node) : std::string();
}

YDOM_Node *Child(YDOM_Node *parent, const char *name) { return detail::child(parent, name); }

std::vector<YDOM_Node *> Children(YDOM_Node *parent, const char *name) {
  std::vector<YDOM_Node *> out;
  // Names are compared exactly, after the prefix is dropped: for "service", "s:service" matches
  // and "Service" does not.
  for (YDOM_Node *n = detail::first_element(parent); n != nullptr; n = detail::next_element(n))
    if (detail::local_name(n) == name) out.push_back(n);
  return out;
}

std::vector<YDOM_Node *> ElementChildren(YDOM_Node *parent) {
  std::vector<YDOM_Node *> out;
  for (YDOM_Node *n = detail::first_element(parent); n != nullptr; n = detail::next_element(n))
    out.push_back(n);
  return out;
}

std::string Text(YDOM_Node *element) { return detail::trim(detail::text_of(element)); }

// For the content " a " this returns " a ", where Text returns "a".
std::string RawText(YDOM_Node *element) { return detail::text_of(element); }

std::string ChildText(YDOM_Node *parent, const char *name) {
  return detail::child_text(parent, name);
}

std::string Attribute(YDOM_Node *element, const char *name) {
  return detail::attribute(element, name);
}

}  // namespace korvane_cli

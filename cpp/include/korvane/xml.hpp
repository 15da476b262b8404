/**
 * \file
 * \brief xml.hpp - the C++ layer's reading of XML documents (internal):
 * elements by local name (prefixes and namespaces are not looked at, as
 * devices differ there), their texts, URL resolution, and loading a file
 * with a message that names the file and the line of an XML mistake.
 */
#ifndef KORVANE_XML_HPP
#define KORVANE_XML_HPP

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "result.hpp"
#include "upnp.h"
#include "values.hpp"

namespace korvane {

namespace detail {

struct DocumentFree {
  void operator()(YDOM_Document *doc) const { ydomDocument_free(doc); }
};
using DocumentPtr = std::unique_ptr<YDOM_Document, DocumentFree>;

inline YDOM_Node *as_node(YDOM_Document *doc) { return reinterpret_cast<YDOM_Node *>(doc); }

// The local name of an element (the name without its prefix).
inline std::string local_name(YDOM_Node *node) {
  const char *local = ydomNode_getLocalName(node);
  if (local != nullptr && *local != '\0') return local;
  const char *name = ydomNode_getNodeName(node);
  if (name == nullptr) return std::string();
  const char *colon = std::strchr(name, ':');
  return colon != nullptr ? colon + 1 : name;
}

inline bool is_element(YDOM_Node *node) {
  return node != nullptr && ydomNode_getNodeType(node) == YDOM_ELEMENT_NODE;
}

inline YDOM_Node *first_element(YDOM_Node *parent) {
  YDOM_Node *child = parent != nullptr ? ydomNode_getFirstChild(parent) : nullptr;
  while (child != nullptr && !is_element(child)) child = ydomNode_getNextSibling(child);
  return child;
}

inline YDOM_Node *next_element(YDOM_Node *node) {
  YDOM_Node *next = ydomNode_getNextSibling(node);
  while (next != nullptr && !is_element(next)) next = ydomNode_getNextSibling(next);
  return next;
}

// The first child element of parent with that local name, or null.
inline YDOM_Node *child(YDOM_Node *parent, const char *name) {
  for (YDOM_Node *c = first_element(parent); c != nullptr; c = next_element(c))
    if (local_name(c) == name) return c;
  return nullptr;
}

// The text content of an element (its text and CDATA children).
inline std::string text_of(YDOM_Node *element) {
  std::string text;
  if (element == nullptr) return text;
  for (YDOM_Node *c = ydomNode_getFirstChild(element); c != nullptr;
       c = ydomNode_getNextSibling(c)) {
    const unsigned short type = ydomNode_getNodeType(c);
    if (type == YDOM_TEXT_NODE || type == YDOM_CDATA_SECTION_NODE) {
      const char *v = ydomNode_getNodeValue(c);
      if (v != nullptr) text += v;
    }
  }
  return text;
}

// The value of element's attribute with that local name, or empty.
inline std::string attribute(YDOM_Node *element, const char *name) {
  if (!is_element(element)) return std::string();
  for (YDOM_Node *a = element->firstAttribute; a != nullptr; a = a->nextSibling) {
    if (local_name(a) == name) {
      const char *value = ydomNode_getNodeValue(a);
      return value != nullptr ? value : std::string();
    }
  }
  return std::string();
}

inline std::string child_text(YDOM_Node *parent, const char *name) {
  return trim(text_of(child(parent, name)));
}

// The element children of element as named texts.
inline Arguments element_children(YDOM_Node *element) {
  Arguments out;
  for (YDOM_Node *c = first_element(element); c != nullptr; c = next_element(c))
    out.add(local_name(c), text_of(c));
  return out;
}

// rel resolved against base; rel itself when there is no base or it does
// not resolve.
inline std::string resolve(const std::string &base, const std::string &rel) {
  if (base.empty() || rel.empty()) return rel;
  char *out = nullptr;
  std::string result = rel;
  if (UpnpResolveURL2(base.c_str(), rel.c_str(), &out) == UPNP_E_SUCCESS && out != nullptr)
    result = out;
  std::free(out);
  return result;
}

// The line (1 first) of the first mistake a simple well-formedness scan
// finds in text (a tag left open or closed out of order, an unterminated
// tag, comment or reference, text outside the root element); 0 when it
// finds none.
inline int xml_error_line(const std::string &text) {
  std::vector<std::string> open;
  int line = 1;
  bool rootSeen = false;
  size_t i = 0;
  const size_t n = text.size();
  auto advance = [&](size_t to) {
    for (; i < to && i < n; ++i)
      if (text[i] == '\n') ++line;
  };
  auto name_end = [&](size_t from) {
    size_t e = from;
    while (e < n && !is_space(text[e]) && text[e] != '>' && text[e] != '/' && text[e] != '=') ++e;
    return e;
  };
  while (i < n) {
    const char c = text[i];
    if (c == '<') {
      if (text.compare(i, 4, "<!--") == 0) {
        const size_t e = text.find("-->", i + 4);
        if (e == std::string::npos) return line;
        advance(e + 3);
      } else if (text.compare(i, 9, "<![CDATA[") == 0) {
        const size_t e = text.find("]]>", i + 9);
        if (e == std::string::npos || open.empty()) return line;
        advance(e + 3);
      } else if (text.compare(i, 2, "<?") == 0) {
        const size_t e = text.find("?>", i + 2);
        if (e == std::string::npos) return line;
        advance(e + 2);
      } else if (text.compare(i, 2, "<!") == 0) {
        const size_t e = text.find('>', i + 2);
        if (e == std::string::npos || rootSeen) return line;
        advance(e + 1);
      } else if (text.compare(i, 2, "</") == 0) {
        const size_t e = name_end(i + 2);
        const std::string name = text.substr(i + 2, e - i - 2);
        size_t close = e;
        while (close < n && is_space(text[close])) ++close;
        if (open.empty() || open.back() != name || close >= n || text[close] != '>') return line;
        open.pop_back();
        advance(close + 1);
      } else {
        const size_t e = name_end(i + 1);
        if (e == i + 1 || (open.empty() && rootSeen)) return line;
        const std::string name = text.substr(i + 1, e - i - 1);
        const int start = line;
        advance(e);
        char quote = 0;
        while (i < n && (quote != 0 || (text[i] != '>' && text[i] != '<'))) {
          if (quote == 0 && (text[i] == '"' || text[i] == '\'')) {
            quote = text[i];
          } else if (quote != 0 && text[i] == quote) {
            quote = 0;
          }
          advance(i + 1);
        }
        if (i >= n || text[i] == '<') return i >= n ? start : line;
        const bool empty = text[i - 1] == '/';
        advance(i + 1);
        rootSeen = true;
        if (!empty) open.push_back(name);
      }
    } else if (c == '&') {
      const size_t e = text.find(';', i);
      const std::string ref =
          e == std::string::npos ? std::string() : text.substr(i + 1, e - i - 1);
      const bool known = ref == "lt" || ref == "gt" || ref == "amp" || ref == "quot" ||
                         ref == "apos" || (ref.size() > 1 && ref[0] == '#');
      if (!known || open.empty()) return line;
      advance(e + 1);
    } else {
      if (open.empty() && !is_space(c)) return line;
      advance(i + 1);
    }
  }
  return open.empty() && rootSeen ? 0 : line;
}

// Reads and parses an XML file.  The failure names the file, and the line
// of an XML mistake when one is found: UPNP_E_FILE_NOT_FOUND when it cannot
// be read, UPNP_E_INVALID_DESC when it is not well-formed XML.
inline Result<DocumentPtr> load_document(const std::string &file) {
  std::FILE *f = std::fopen(file.c_str(), "rb");
  if (f == nullptr) return Error{UPNP_E_FILE_NOT_FOUND, file + ": cannot be opened"};
  std::string text;
  char buffer[8192];
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, got);
  const bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed) return Error{UPNP_E_FILE_READ_ERROR, file + ": cannot be read"};
  YDOM_Document *doc = nullptr;
  const int rc = ydomParseBufferEx(text.c_str(), &doc);
  if (rc == YDOM_ERR_NO_MEMORY) return Error{UPNP_E_OUTOF_MEMORY, file + ": out of memory"};
  if (rc != YDOM_SUCCESS || doc == nullptr) {
    const int line = xml_error_line(text);
    return Error{UPNP_E_INVALID_DESC,
                 file + (line > 0 ? ":" + std::to_string(line) : "") + ": not well-formed XML"};
  }
  return DocumentPtr(doc);
}

}  // namespace detail

}  // namespace korvane

#endif  // KORVANE_XML_HPP

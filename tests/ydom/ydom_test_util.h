// ydom_test_util.h - small helpers shared by the DOM tests.
#ifndef KORVANE_TESTS_YDOM_TEST_UTIL_H
#define KORVANE_TESTS_YDOM_TEST_UTIL_H

#include <memory>
#include <string>

#include "ydom.h"

namespace ydomtest {

struct DocDeleter {
  void operator()(YDOM_Document *d) const { ydomDocument_free(d); }
};
using DocPtr = std::unique_ptr<YDOM_Document, DocDeleter>;

struct NodeDeleter {
  void operator()(YDOM_Node *n) const { ydomNode_free(n); }
};
using NodePtr = std::unique_ptr<YDOM_Node, NodeDeleter>;

struct ListDeleter {
  void operator()(YDOM_NodeList *l) const { ydomNodeList_free(l); }
};
using ListPtr = std::unique_ptr<YDOM_NodeList, ListDeleter>;

struct MapDeleter {
  void operator()(YDOM_NamedNodeMap *m) const { ydomNamedNodeMap_free(m); }
};
using MapPtr = std::unique_ptr<YDOM_NamedNodeMap, MapDeleter>;

inline YDOM_Node *N(YDOM_Document *d) { return reinterpret_cast<YDOM_Node *>(d); }
inline YDOM_Node *N(YDOM_Element *e) { return reinterpret_cast<YDOM_Node *>(e); }
inline YDOM_Node *N(YDOM_Attr *a) { return reinterpret_cast<YDOM_Node *>(a); }
inline YDOM_Node *N(YDOM_CDATASection *c) { return reinterpret_cast<YDOM_Node *>(c); }
inline YDOM_Element *E(YDOM_Node *n) { return reinterpret_cast<YDOM_Element *>(n); }
inline YDOM_Attr *A(YDOM_Node *n) { return reinterpret_cast<YDOM_Attr *>(n); }

// Parses text; null on failure (the code goes to *rc when given).
inline DocPtr Parse(const std::string &text, int *rc = nullptr) {
  YDOM_Document *d = nullptr;
  int r = ydomParseBufferEx(text.c_str(), &d);
  if (rc != nullptr) *rc = r;
  return DocPtr(r == YDOM_SUCCESS ? d : nullptr);
}

inline int ParseCode(const std::string &text) {
  int rc = -1;
  Parse(text, &rc);
  return rc;
}

// Takes a printer's result into a std::string ("(null)" for null).
inline std::string Take(DOMString s) {
  if (s == nullptr) return "(null)";
  std::string out(s);
  ydomFreeDOMString(s);
  return out;
}

inline std::string Str(const char *s) { return s ? s : "(null)"; }

// Sets the replacement character for the lifetime of the object.
class RelaxedScope {
 public:
  explicit RelaxedScope(char c) { ydomRelaxParser(c); }
  ~RelaxedScope() { ydomRelaxParser(0); }
};

}  // namespace ydomtest

#endif  // KORVANE_TESTS_YDOM_TEST_UTIL_H

// ydom_printer.cc - the serializer: ydomPrintDocument, ydomPrintNode,
// ydomDocumenttoString and ydomNodetoString.
//
// The child-list writer walks the tree with an explicit stack of open
// elements, so documents of any depth are printed within a fixed stack.
// The output is built in a DomBuffer; after the first failed append nothing
// more is written and the text so far is returned.
#include <cstring>
#include <new>
#include <vector>

#include "ydom.h"
#include "ydom_report.h"
#include "ydommembuf.h"

namespace {

const char kDeclaration[] = "<?xml version=\"1.0\"?>\r\n";

// Bytes written as references in values.  A carriage return in a text or
// attribute value is written as a character reference: every XML parser
// turns a raw one, alone or before a line feed, into a line feed, so only
// the reference brings it back.  Processing-instruction values, where no
// reference is read, keep it raw.
struct EscapeTable {
  bool v[256];
  explicit constexpr EscapeTable(bool carriageReturn) : v() {
    v[static_cast<unsigned char>('<')] = true;
    v[static_cast<unsigned char>('>')] = true;
    v[static_cast<unsigned char>('&')] = true;
    v[static_cast<unsigned char>('\'')] = true;
    v[static_cast<unsigned char>('"')] = true;
    v[static_cast<unsigned char>('\r')] = carriageReturn;
  }
};
constexpr EscapeTable kEscapeValue(true);
constexpr EscapeTable kEscapeInstruction(false);

class Writer {
 public:
  Writer() { DomBuffer_init(&buf_); }
  ~Writer() { DomBuffer_destroy(&buf_); }

  void Put(const char *s, size_t n) {
    if (failed_ || n == 0) return;
    if (buf_.buf != nullptr && buf_.capacity - buf_.length >= n) {
      std::memcpy(buf_.buf + buf_.length, s, n);
      buf_.length += static_cast<uint32_t>(n);
      buf_.buf[buf_.length] = '\0';
      return;
    }
    if (DomBuffer_append(&buf_, s, n) != YDOM_SUCCESS) failed_ = true;
  }
  template <size_t N>
  void Lit(const char (&s)[N]) {
    Put(s, N - 1);
  }
  void Str(const char *s) {
    if (s != nullptr) Put(s, std::strlen(s));
  }
  // Writes s with '<', '>', '&', ''' and '"' as entity references and
  // the other bytes table marks (a carriage return) as character
  // references.
  void Escaped(const char *s, const EscapeTable &table = kEscapeValue) {
    if (s == nullptr) return;
    const char *run = s;
    const char *p = s;
    for (;; ++p) {
      unsigned char c = static_cast<unsigned char>(*p);
      if (c == 0) break;
      if (!table.v[c]) continue;
      Put(run, static_cast<size_t>(p - run));
      switch (c) {
        case '<':
          Lit("&lt;");
          break;
        case '>':
          Lit("&gt;");
          break;
        case '&':
          Lit("&amp;");
          break;
        case '\'':
          Lit("&apos;");
          break;
        case '\r':
          Lit("&#13;");
          break;
        default:
          Lit("&quot;");
          break;
      }
      run = p + 1;
    }
    Put(run, static_cast<size_t>(p - run));
  }
  char *Release() { return DomBuffer_release(&buf_); }

 private:
  DomBuffer buf_;
  bool failed_ = false;
};

void WriteChildList(Writer &w, YDOM_Node *first);

void WriteAttribute(Writer &w, YDOM_Node *a) {
  w.Str(a->nodeName);
  w.Lit("=\"");
  w.Escaped(a->nodeValue);
  w.Lit("\"");
}

// The start tag of an element up to, not including, its closing ">".
void WriteStartTag(Writer &w, YDOM_Node *e) {
  w.Lit("<");
  w.Str(e->nodeName);
  if (e->firstAttribute != nullptr) {
    w.Lit(" ");
    WriteChildList(w, e->firstAttribute);
  }
}

// Writes a node of a kind without children; false for elements and
// documents, which the caller handles.
bool WriteLeaf(Writer &w, YDOM_Node *n, const char *reporter) {
  switch (n->nodeType) {
    case YDOM_ATTRIBUTE_NODE:
      WriteAttribute(w, n);
      if (n->nextSibling != nullptr && reporter != nullptr) w.Lit(" ");
      return true;
    case YDOM_TEXT_NODE:
      w.Escaped(n->nodeValue);
      return true;
    case YDOM_CDATA_SECTION_NODE:
      w.Lit("<![CDATA[");
      w.Str(n->nodeValue);
      w.Lit("]]>");
      return true;
    case YDOM_PROCESSING_INSTRUCTION_NODE:
      w.Lit("<?");
      w.Str(n->nodeName);
      w.Lit(" ");
      w.Escaped(n->nodeValue, kEscapeInstruction);
      w.Lit("?>\n");
      return true;
    case YDOM_ELEMENT_NODE:
    case YDOM_DOCUMENT_NODE:
      return false;
    default:
      DomReportError(__FILE__, reporter ? reporter : "ydomPrintDomTree", __LINE__,
                     "Warning, unknown node type %d\n", static_cast<int>(n->nodeType));
      return true;
  }
}

// The end tag of an element written in a child list: followed by ">" when
// the next sibling is a text node, else by ">\r\n".
void WriteListEndTag(Writer &w, YDOM_Node *e) {
  w.Lit("</");
  w.Str(e->nodeName);
  if (e->nextSibling != nullptr && e->nextSibling->nodeType == YDOM_TEXT_NODE) {
    w.Lit(">");
  } else {
    w.Lit(">\r\n");
  }
}

// Writes first and every node after it in its sibling chain, each with its
// subtree.
void WriteChildList(Writer &w, YDOM_Node *first) {
  static const char kReporter[] = "ydomPrintDomTreeRecursive";
  std::vector<YDOM_Node *> open;  // elements and documents being written
  YDOM_Node *cur = first;
  for (;;) {
    while (cur == nullptr) {
      if (open.empty()) return;
      YDOM_Node *done = open.back();
      open.pop_back();
      if (done->nodeType == YDOM_ELEMENT_NODE) WriteListEndTag(w, done);
      cur = done->nextSibling;
    }
    if (WriteLeaf(w, cur, kReporter)) {
      cur = cur->nextSibling;
      continue;
    }
    if (cur->nodeType == YDOM_ELEMENT_NODE) {
      WriteStartTag(w, cur);
      YDOM_Node *child = cur->firstChild;
      if (child != nullptr && child->nodeType == YDOM_ELEMENT_NODE) {
        w.Lit(">\r\n");
      } else {
        w.Lit(">");
      }
    }
    if (cur->firstChild == nullptr) {
      if (cur->nodeType == YDOM_ELEMENT_NODE) WriteListEndTag(w, cur);
      cur = cur->nextSibling;
      continue;
    }
    try {
      open.push_back(cur);
    } catch (const std::bad_alloc &) {
      return;
    }
    cur = cur->firstChild;
  }
}

// Writes the node handed to a top-level operation, without its siblings.
void WriteTop(Writer &w, YDOM_Node *n, bool toString) {
  switch (n->nodeType) {
    case YDOM_ELEMENT_NODE: {
      WriteStartTag(w, n);
      YDOM_Node *child = n->firstChild;
      if (!toString && child != nullptr && child->nodeType == YDOM_ELEMENT_NODE) {
        w.Lit(">\r\n");
      } else {
        w.Lit(">");
      }
      if (child != nullptr) WriteChildList(w, child);
      w.Lit("</");
      w.Str(n->nodeName);
      if (toString) {
        w.Lit(">");
      } else {
        w.Lit(">\r\n");
      }
      return;
    }
    case YDOM_DOCUMENT_NODE:
      if (n->firstChild != nullptr) WriteChildList(w, n->firstChild);
      return;
    case YDOM_ATTRIBUTE_NODE:
      WriteAttribute(w, n);
      return;
    default:
      WriteLeaf(w, n, toString ? "ydomPrintDomTreeRecursive" : nullptr);
      return;
  }
}

DOMString Print(YDOM_Node *n, bool declaration, bool toString) {
  if (n == nullptr) return nullptr;
  Writer w;
  if (declaration) w.Lit(kDeclaration);
  WriteTop(w, n, toString);
  return w.Release();
}

}  // namespace

extern "C" {

DOMString ydomPrintDocument(YDOM_Node *doc) { return Print(doc, true, false); }

DOMString ydomPrintNode(YDOM_Node *doc) { return Print(doc, false, false); }

DOMString ydomDocumenttoString(YDOM_Node *doc) { return Print(doc, true, true); }

DOMString ydomNodetoString(YDOM_Node *doc) { return Print(doc, false, true); }

}  // extern "C"

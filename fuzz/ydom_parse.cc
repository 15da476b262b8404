// ydom_parse.cc - libFuzzer target of the XML parser and serializer.
//
// Each input is parsed strictly and then with a replacement character.  A
// document that parses is printed, parsed again (which must succeed) and
// printed again, which must give the same text.  Both readers of the
// parser run on every input as well: whatever the fast one takes, the
// step-by-step one must take with the very same tree, and a parse must
// give the step-by-step reader's result.  The one exception is a
// text node of whitespace alone (made from character references such as
// "&#32;"): the text format drops such a node between tags, so for a tree
// holding one only the next round must be stable.  The other printers, the
// clone, the searches and the free run on every document as well.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "../tests/ydom/tree_compare.h"
#include "ydom.h"
#include "ydom_parser.h"

namespace {

bool HasWhitespaceOnlyText(YDOM_Node *root) {
  bool found = false;
  // Walk iteratively: documents may be deep.
  YDOM_Node *cur = root;
  size_t depth = 0;
  while (cur != nullptr && !found) {
    if (cur->nodeType == YDOM_TEXT_NODE && cur->nodeValue != nullptr) {
      const char *v = cur->nodeValue;
      bool blank = true;
      for (; *v != 0; ++v) {
        if (*v != ' ' && *v != '\t' && *v != '\r' && *v != '\n') blank = false;
      }
      found = blank;
    }
    if (cur->firstChild != nullptr) {
      cur = cur->firstChild;
      ++depth;
      continue;
    }
    while (cur != nullptr && cur->nextSibling == nullptr && depth > 0) {
      cur = cur->parentNode;
      --depth;
    }
    cur = depth > 0 ? cur->nextSibling : nullptr;
  }
  return found;
}

void Reparse(const char *printed, bool mustMatch) {
  YDOM_Document *again = nullptr;
  int rc = ydomParseBufferEx(printed, &again);
  if (rc != YDOM_SUCCESS) {
    std::fprintf(stderr, "reparse failed with %d:\n%s\n", rc, printed);
    std::abort();
  }
  char *reprinted = ydomPrintDocument(&again->n);
  if (reprinted == nullptr) std::abort();
  if (mustMatch && std::strcmp(printed, reprinted) != 0) {
    std::fprintf(stderr, "second print differs:\n%s\n---\n%s\n", printed, reprinted);
    std::abort();
  }
  if (!mustMatch) Reparse(reprinted, true);
  ydomFreeDOMString(reprinted);
  ydomDocument_free(again);
}

// Returns the code of the parse.
int CheckReaders(const std::string &text) {
  size_t len = std::strlen(text.c_str());
  YDOM_Document *fast = nullptr;
  YDOM_Document *step = nullptr;
  YDOM_Document *whole = nullptr;
  int fastRc = ydom::ParseTextFast(text.c_str(), len, &fast);
  int stepRc = ydom::ParseTextStepByStep(text.c_str(), len, &step);
  int rc = ydomParseBufferEx(text.c_str(), &whole);
  std::string why;
  if (fastRc == YDOM_SUCCESS &&
      (stepRc != YDOM_SUCCESS || !ydomtest::SameTree(&fast->n, &step->n, &why))) {
    std::fprintf(stderr, "readers differ (%d): %s\n%s\n", stepRc, why.c_str(), text.c_str());
    std::abort();
  }
  if (len != 0 &&
      (rc != stepRc || (rc == YDOM_SUCCESS && !ydomtest::SameTree(&whole->n, &step->n, &why)))) {
    std::fprintf(stderr, "parse differs from the step-by-step reader (%d, %d): %s\n%s\n", rc,
                 stepRc, why.c_str(), text.c_str());
    std::abort();
  }
  ydomDocument_free(fast);
  ydomDocument_free(step);
  ydomDocument_free(whole);
  return rc;
}

void RoundTrip(const std::string &text) {
  if (CheckReaders(text) != YDOM_SUCCESS) return;
  YDOM_Document *doc = nullptr;
  if (ydomParseBufferEx(text.c_str(), &doc) != YDOM_SUCCESS) return;
  YDOM_Node *root = &doc->n;
  char *printed = ydomPrintDocument(root);
  if (printed != nullptr) Reparse(printed, !HasWhitespaceOnlyText(root));
  ydomFreeDOMString(printed);
  ydomFreeDOMString(ydomNodetoString(root->firstChild));
  ydomFreeDOMString(ydomPrintNode(root->firstChild));
  ydomFreeDOMString(ydomDocumenttoString(root));
  YDOM_Node *copy = ydomNode_cloneNode(root, 1);
  ydomNodeList_free(ydomDocument_getElementsByTagName(doc, "*"));
  ydomNodeList_free(ydomDocument_getElementsByTagNameNS(doc, "*", "*"));
  ydomNode_free(copy);
  ydomDocument_free(doc);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  // The parser reports every fault on standard output; keep the fuzzer's
  // output readable.
  if (std::freopen("/dev/null", "w", stdout) == nullptr) return 0;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string text(reinterpret_cast<const char *>(data), size);
  ydomRelaxParser(0);
  RoundTrip(text);
  ydomRelaxParser('?');
  RoundTrip(text);
  ydomRelaxParser(0);
  return 0;
}

// ydom_api.cc - libFuzzer target of the DOM's changing operations.
//
// The input is a document text, a 0xFF byte, and a program: each further
// byte (with the bytes after it as operands) applies one operation to the
// parsed document, to nodes made on the way or to nodes taken out of the
// tree.  AddressSanitizer and LeakSanitizer check that every way of moving,
// replacing, removing, cloning and freeing nodes of parsed and built trees
// keeps ownership exact; the printer and the searches run over the result.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ydom.h"

namespace {

// Runs a byte-coded list of DOM operations against one parsed document, falling back to the small
// text here when the input holds none that parses. Program hands out the bytes. Session owns the
// documents, and each of its steps first rebuilds the node lists, then picks three nodes by
// number, any of which may be null, and applies one operation. Nodes that stay outside the trees
// are kept on a detached list, which the destructor frees before the documents.
const char kDefaultDoc[] =
    "<r xmlns='u' a='1'><x k='v'>t</x><y/>z<![CDATA[c]]><p:w xmlns:p='q'/></r>";

class Program {
 public:
  Program(const uint8_t *ops, size_t n) : ops_(ops), n_(n) {}
  bool More() const { return pos_ < n_; }
  // Gives 0 past the end, so a last step that is cut short still runs, with null for the nodes it
  // could not name.
  uint8_t Next() { return pos_ < n_ ? ops_[pos_++] : 0; }

 private:
  const uint8_t *ops_;
  size_t n_;
  size_t pos_ = 0;
};

// Every node of the tree below (and including) root, children and
// attributes, collected without recursion.
void Collect(YDOM_Node *root, std::vector<YDOM_Node *> *out) {
  std::vector<YDOM_Node *> stack{root};
  while (!stack.empty()) {
    YDOM_Node *n = stack.back();
    stack.pop_back();
    out->push_back(n);
    // Attributes go straight to the output and not onto the stack, so nothing below an attribute
    // is listed.
    for (YDOM_Node *a = n->firstAttribute; a; a = a->nextSibling) out->push_back(a);
    for (YDOM_Node *c = n->firstChild; c; c = c->nextSibling) stack.push_back(c);
  }
}

class Session {
 public:
  explicit Session(YDOM_Document *doc) : doc_(doc) { other_ = ydomDocument_createDocument(); }
  ~Session() {
    // Detached nodes that the last step put into a tree must leave the list first, or they would
    // be freed here and again with their document.
    Refresh();
    for (YDOM_Node *n : detached_) ydomNode_free(n);
    ydomDocument_free(doc_);
    ydomDocument_free(other_);
  }

  void Step(Program &p) {
    // The previous step may have moved or freed nodes, so the lists Pick reads are stale until
    // they are rebuilt.
    Refresh();
    uint8_t op = p.Next();
    YDOM_Node *a = Pick(p.Next());
    YDOM_Node *b = Pick(p.Next());
    YDOM_Node *c = Pick(p.Next());
    YDOM_Node *out = nullptr;
    YDOM_Attr *outAttr = nullptr;
    // The remainder chooses the operation and bit 0x20 a variant of it: 0 and 36 both reach case
    // 0, but only 36 has the bit set and makes "e" rather than "s:e".
    switch (op % 18) {
      case 0:
        Keep(N(ydomDocument_createElement(doc_, (op & 0x20) ? "e" : "s:e")));
        break;
      case 1:
        Keep(ydomDocument_createTextNode(doc_, "txt&<"));
        break;
      case 2:
        ydomNode_appendChild(a, b);
        break;
      case 3:
        ydomNode_insertBefore(a, b, c);
        break;
      case 4:
        // When no output is asked for, out stays null and Keep ignores it.
        if (ydomNode_replaceChild(a, b, c, (op & 0x20) ? &out : nullptr) == YDOM_SUCCESS) Keep(out);
        break;
      case 5:
        if (ydomNode_removeChild(a, b, (op & 0x20) ? &out : nullptr) == YDOM_SUCCESS) Keep(out);
        break;
      case 6:
        Keep(ydomNode_cloneNode(a, op & 1));
        break;
      case 7:
        ydomElement_setAttribute(E(a), (op & 0x20) ? "k" : "n", "v\"<");
        break;
      case 8:
        if (a != nullptr && a->nodeType == YDOM_ELEMENT_NODE && a->firstAttribute != nullptr &&
            ydomElement_removeAttributeNode(E(a), A(a->firstAttribute), &outAttr) == YDOM_SUCCESS)
          Keep(N(outAttr));
        break;
      case 9:
        ydomNode_setNodeValue(a, (op & 0x20) ? nullptr : "value");
        break;
      case 10:
        FreeDetached(p.Next());
        break;
      case 11:
        ydomFreeDOMString(ydomPrintDocument(a));
        ydomFreeDOMString(ydomNodetoString(a));
        break;
      case 12:
        // Frees a node of the tree with its later siblings.
        if (a != nullptr && a->nodeType != YDOM_DOCUMENT_NODE && InTree(a)) ydomNode_free(a);
        break;
      case 13:
        // The imported copy joins no tree and is not on the detached list, so it is freed at once.
        if (ydomDocument_importNode(other_, a, op & 1, &out) == YDOM_SUCCESS) ydomNode_free(out);
        break;
      case 14:
        // A() casts without a check, so the node type has to be tested before the call.
        if (b != nullptr && b->nodeType == YDOM_ATTRIBUTE_NODE) {
          int rc = (op & 0x20)
                       ? ydomElement_setAttributeNodeNS(E(a), A(b), (op & 1) ? &outAttr : nullptr)
                       : ydomElement_setAttributeNode(E(a), A(b), (op & 1) ? &outAttr : nullptr);
          if (rc == YDOM_SUCCESS) Keep(N(outAttr));
        }
        break;
      case 15:
        ydomElement_setAttributeNS(E(a), "urn:n", (op & 0x20) ? "p:k" : "k", "ns");
        break;
      case 16:
        ydomElement_removeAttribute(E(a), "k");
        ydomElement_removeAttributeNS(E(a), "urn:n", "k");
        break;
      default: {
        ydomNodeList_free(ydomElement_getElementsByTagName(E(a), "*"));
        ydomNamedNodeMap_free(ydomNode_getAttributes(a));
        ydomNodeList_free(ydomNode_getChildNodes(a));
        break;
      }
    }
  }

 private:
  static YDOM_Node *N(YDOM_Element *e) { return reinterpret_cast<YDOM_Node *>(e); }
  static YDOM_Node *N(YDOM_Attr *a) { return reinterpret_cast<YDOM_Node *>(a); }
  static YDOM_Element *E(YDOM_Node *n) {
    return n != nullptr && n->nodeType == YDOM_ELEMENT_NODE ? reinterpret_cast<YDOM_Element *>(n)
                                                            : nullptr;
  }
  static YDOM_Attr *A(YDOM_Node *n) { return reinterpret_cast<YDOM_Attr *>(n); }

  void Keep(YDOM_Node *n) {
    if (n != nullptr) detached_.push_back(n);
  }

  // Drops from the detached list the nodes that went into a tree, and
  // lists every reachable node.
  void Refresh() {
    std::vector<YDOM_Node *> roots;
    for (YDOM_Node *n : detached_) {
      // A node still stands alone when it has no parent, no earlier sibling and, for an attribute,
      // no owner element. Others belong to a structure that is freed through another node, so
      // keeping them listed would free them twice.
      bool free = n->parentNode == nullptr && n->previousSibling == nullptr &&
                  !(n->nodeType == YDOM_ATTRIBUTE_NODE &&
                    reinterpret_cast<YDOM_Attr *>(n)->ownerElement != nullptr);
      if (free) roots.push_back(n);
    }
    detached_.swap(roots);
    all_.clear();
    tree_.clear();
    Collect(reinterpret_cast<YDOM_Node *>(doc_), &tree_);
    all_ = tree_;
    for (YDOM_Node *n : detached_) Collect(n, &all_);
  }

  bool InTree(YDOM_Node *n) const {
    for (YDOM_Node *t : tree_)
      if (t == n) return true;
    return false;
  }

  YDOM_Node *Pick(uint8_t k) {
    // Zero stands for no node, which exercises null arguments. With five nodes listed, 7 picks
    // index 2 and 5 picks index 0, the document itself, because Collect puts its root first.
    if (k == 0 || all_.empty()) return nullptr;
    return all_[k % all_.size()];
  }

  void FreeDetached(uint8_t k) {
    if (detached_.empty()) return;
    size_t i = k % detached_.size();
    ydomNode_free(detached_[i]);
    // The entry must go with the node, since the next Refresh reads the links of each listed node.
    detached_.erase(detached_.begin() + static_cast<std::ptrdiff_t>(i));
  }

  YDOM_Document *doc_;
  YDOM_Document *other_;
  std::vector<YDOM_Node *> detached_;
  std::vector<YDOM_Node *> tree_;
  std::vector<YDOM_Node *> all_;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  if (std::freopen("/dev/null", "w", stdout) == nullptr) return 0;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const uint8_t *sep = static_cast<const uint8_t *>(std::memchr(data, 0xFF, size));
  std::string text;
  // Without a separator the whole input is the program, and the empty text selects the default
  // document.
  const uint8_t *ops = data;
  if (sep != nullptr) {
    text.assign(reinterpret_cast<const char *>(data), static_cast<size_t>(sep - data));
    ops = sep + 1;
  }
  size_t nops = size - static_cast<size_t>(ops - data);
  // A step reads at least four bytes, so 512 bytes make at most 128 steps.
  if (nops > 512) nops = 512;
  YDOM_Document *doc = nullptr;
  if (text.empty() || ydomParseBufferEx(text.c_str(), &doc) != YDOM_SUCCESS)
    ydomParseBufferEx(kDefaultDoc, &doc);
  if (doc == nullptr) return 0;
  Session s(doc);
  Program p(ops, nops);
  while (p.More()) s.Step(p);
  return 0;
}

// ydom_parser.cc - the XML parser.
//
// A non-validating single-pass parser over the whole text.  The node reader
// (Parser_getNextNode and its helpers) turns the text into items (element
// start, element end, attribute, text, CDATA section) following the states
// PARSER_AT_TAG, PARSER_IN_START_TAG and PARSER_IN_CONTENT; the tree builder
// turns the items into nodes.
//
// Speed: the text is read in place (it is never modified); a token that
// needs no decoding is used where it lies, and only tokens with references,
// replaced characters or non-canonical UTF-8 are decoded into a buffer.
// Nodes come from one Region per parse, and element names, prefixes and
// namespace URIs are interned in it, so a parsed element costs one bump
// allocation.  Namespace lookups use per-prefix binding stacks and a
// default namespace inherited frame by frame, so each element is resolved
// in constant time whatever the depth.  Appending a child or an attribute
// is constant time.  Nothing recurses: any depth parses within a fixed
// stack.
#include "ydom_parser.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <unordered_set>
#include <vector>

#include "ydom_alloc.h"
#include "ydom_chars.h"
#include "ydom_report.h"
#include "ydom_tree.h"
#include "ydommembuf.h"

namespace ydom {

volatile unsigned char gReplacementChar = 0;

namespace {

enum ParserState {
  PARSER_AT_TAG = 0,
  PARSER_IN_START_TAG = 1,
  PARSER_IN_CONTENT = 2,
};

enum TokenKind {
  TOK_NONE,
  TOK_QUOTE,      // ' or "
  TOK_LT,         // "<" before a name-start character
  TOK_ETAG,       // "</"
  TOK_EQ,         // "="
  TOK_GT,         // ">"
  TOK_EMPTY_END,  // "/>"
  TOK_NAME,
};

struct Token {
  TokenKind kind = TOK_NONE;
  const char *p = nullptr;  // decoded bytes of a name
  size_t n = 0;
  char quote = 0;
};

enum ItemKind {
  ITEM_NONE,
  ITEM_ELEMENT,
  ITEM_ELEMENT_END,
  ITEM_ATTRIBUTE,
  ITEM_TEXT,
  ITEM_CDATA,
};

// The scratch node one step of the reader fills.
struct Item {
  ItemKind kind = ITEM_NONE;
  const char *name = nullptr;
  size_t nameLen = 0;
  const char *value = nullptr;
  size_t valueLen = 0;
};

// Header in front of every interned string: the top of its binding stack
// when the string is used as a namespace prefix.
struct InternHdr {
  int32_t bindTop;
  uint32_t len;
};

inline InternHdr *HdrOf(const char *interned) {
  return reinterpret_cast<InternHdr *>(const_cast<char *>(interned) -
                                       sizeof(InternHdr));
}

// Open-addressing table of the strings interned in a region.
class Interner {
 public:
  explicit Interner(Region *r) : region_(r) { slots_.resize(1024); }

  // The interned copy of n bytes of s; null when out of memory.
  const char *Intern(const char *s, size_t n) {
    uint64_t h = Hash(s, n);
    size_t mask = slots_.size() - 1;
    for (size_t i = h & mask;; i = (i + 1) & mask) {
      Slot &slot = slots_[i];
      if (slot.str == nullptr) {
        auto *mem = static_cast<char *>(
            RegionAlloc(region_, sizeof(InternHdr) + n + 1));
        if (mem == nullptr) return nullptr;
        auto *hdr = reinterpret_cast<InternHdr *>(mem);
        hdr->bindTop = -1;
        hdr->len = static_cast<uint32_t>(n);
        char *str = mem + sizeof(InternHdr);
        std::memcpy(str, s, n);
        str[n] = '\0';
        slot.hash = h;
        slot.str = str;
        slot.len = n;
        if (++used_ * 2 > slots_.size()) Grow();
        return str;
      }
      if (slot.hash == h && slot.len == n && std::memcmp(slot.str, s, n) == 0)
        return slot.str;
    }
  }

 private:
  struct Slot {
    uint64_t hash = 0;
    const char *str = nullptr;
    size_t len = 0;
  };

  static uint64_t Hash(const char *s, size_t n) {
    uint64_t h = 0xcbf29ce484222325ull ^ n;
    for (size_t i = 0; i < n; ++i) {
      h ^= static_cast<unsigned char>(s[i]);
      h *= 0x100000001b3ull;
    }
    return h ^ (h >> 29);
  }

  void Grow() {
    std::vector<Slot> old(slots_.size() * 2);
    old.swap(slots_);
    size_t mask = slots_.size() - 1;
    for (const Slot &s : old) {
      if (s.str == nullptr) continue;
      size_t i = s.hash & mask;
      while (slots_[i].str != nullptr) i = (i + 1) & mask;
      slots_[i] = s;
    }
  }

  Region *region_;
  std::vector<Slot> slots_;
  size_t used_ = 0;
};

// One open element.  Strings are interned.
struct ElementFrame {
  YDOM_Node *element;
  const char *name;
  const char *prefix;        // null without prefix
  const char *namespaceURI;  // the element's; may change in its start tag
  const char *defaultNs;     // default namespace of the element's scope
  size_t bindStart;          // first binding this frame pushed
  size_t declStart;          // first namespace declaration of the frame
};

// A prefix declared by an "xmlns:" attribute of some open element.
struct Binding {
  InternHdr *prefix;
  int32_t prev;  // binding of the same prefix it shadows, or -1
  int32_t frame;
  int32_t decl;  // index of the NamespaceDecl holding the URI
};

struct NamespaceDecl {
  const char *uri;
  const char *prefix;
};

// True when n bytes at p hold "]]>".
bool ContainsCdataEnd(const char *p, size_t n) {
  const char *e = p + n;
  while (n >= 3) {
    const void *q = std::memchr(p, ']', n - 2);
    if (q == nullptr) return false;
    p = static_cast<const char *>(q);
    if (p[1] == ']' && p[2] == '>') return true;
    ++p;
    n = static_cast<size_t>(e - p);
  }
  return false;
}

bool StartsWith(const char *p, const char *lit) {
  for (; *lit != 0; ++p, ++lit) {
    if (*p != *lit) return false;
  }
  return true;
}

inline char LowerAscii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool StartsWithNoCase(const char *p, const char *lit) {
  for (; *lit != 0; ++p, ++lit) {
    if (*p == 0 || LowerAscii(*p) != *lit) return false;
  }
  return true;
}

// Appends the UTF-8 form of a code point (one to six bytes).
int AppendUtf8(DomBuffer *b, int64_t v) {
  char out[6];
  int n;
  auto u = static_cast<uint32_t>(v);
  if (u < 0x80) {
    out[0] = static_cast<char>(u);
    n = 1;
  } else if (u < 0x800) {
    n = 2;
  } else if (u < 0x10000) {
    n = 3;
  } else if (u < 0x200000) {
    n = 4;
  } else if (u < 0x4000000) {
    n = 5;
  } else {
    n = 6;
  }
  if (n > 1) {
    static const unsigned char kLead[7] = {0, 0, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC};
    for (int i = n - 1; i > 0; --i) {
      out[i] = static_cast<char>(0x80 | (u & 0x3F));
      u >>= 6;
    }
    out[0] = static_cast<char>(kLead[n] | u);
  }
  return DomBuffer_append(b, out, static_cast<size_t>(n));
}

// Length of a canonical (shortest-form) UTF-8 sequence at p that encodes an
// XML character and ends at or before end; 0 when there is none.  Such a
// sequence decodes and re-encodes to itself.
inline size_t CanonicalXmlUtf8(const unsigned char *p, const unsigned char *end) {
  unsigned char c = p[0];
  if (c < 0xC2) return 0;
  if (c < 0xE0) {
    return (end - p >= 2 && (p[1] & 0xC0) == 0x80) ? 2 : 0;
  }
  if (c < 0xF0) {
    if (end - p < 3 || (p[1] & 0xC0) != 0x80 || (p[2] & 0xC0) != 0x80) return 0;
    if (c == 0xE0 && p[1] < 0xA0) return 0;   // overlong
    if (c == 0xED && p[1] >= 0xA0) return 0;  // surrogate
    if (c == 0xEF && p[1] == 0xBF && p[2] >= 0xBE) return 0;  // FFFE, FFFF
    return 3;
  }
  if (c < 0xF5) {
    if (end - p < 4 || (p[1] & 0xC0) != 0x80 || (p[2] & 0xC0) != 0x80 ||
        (p[3] & 0xC0) != 0x80)
      return 0;
    if (c == 0xF0 && p[1] < 0x90) return 0;   // overlong
    if (c == 0xF4 && p[1] >= 0x90) return 0;  // beyond 10FFFF
    return 4;
  }
  return 0;
}

constexpr uint64_t kOnes = 0x0101010101010101ull;
constexpr uint64_t kHighs = 0x8080808080808080ull;

// True when one of the eight bytes is below 0x20, at or above 0x80 or '&'.
inline bool WordNeedsCheck(uint64_t w) {
  uint64_t high = w & kHighs;
  uint64_t low = (w - kOnes * 0x20) & ~w & kHighs;
  uint64_t amp = w ^ (kOnes * '&');
  amp = (amp - kOnes) & ~amp & kHighs;
  return (high | low | amp) != 0;
}

class Parser {
 public:
  Parser(const char *text, size_t len) : text_(text), end_(text + len) {
    cur_ = text;
    saved_ = text;
    DomBuffer_init(&lastStartTag_);
    DomBuffer_init(&token_);
    DomBuffer_init(&value_);
    DomBuffer_init(&attrName_);
  }
  ~Parser() {
    DomBuffer_destroy(&lastStartTag_);
    DomBuffer_destroy(&token_);
    DomBuffer_destroy(&value_);
    DomBuffer_destroy(&attrName_);
    // A document still held here is the partial tree of a failed parse.
    if (doc_ != nullptr) FreeChain(doc_);
    delete interner_;
    RegionRelease(region_);
  }

  int Run(YDOM_Document **out);

 private:
  // --- characters -----------------------------------------------------
  int64_t UTF8ToInt(const char *p, int *len, bool *replaced = nullptr);
  int64_t GetChar(const char *p, int *len);
  int CopyToken(const char *start, size_t n, DomBuffer *dst, const char **out,
                size_t *outLen);
  int CopyTokenSlow(const char *start, size_t n, DomBuffer *dst);

  // --- skipping ---------------------------------------------------------
  void SkipWhitespace() {
    while (IsSpaceByte(static_cast<unsigned char>(*cur_))) ++cur_;
  }
  int SkipComment();
  int SkipPI();
  int SkipMisc();
  int SkipProlog();

  // --- tokens and items -------------------------------------------------
  bool ReadToken(Token *t);
  void GiveBack() { cur_ = saved_; }
  int GetNextNode(Item *item, bool *end);
  int ProcessStartTag(Item *item);
  int ProcessAttribute(const Token &name, Item *item);
  int ProcessETag(Item *item, bool *end);
  int ProcessContent(Item *item);
  int ProcessCDATA(Item *item);
  int XmlNamespace(const char *name, size_t nameLen, const char *value,
                   size_t valueLen);

  // --- tree building ----------------------------------------------------
  int AddElement(const Item &item);
  int AddAttribute(const Item &item);
  int EndElement(const Item &item);
  int AddCharacterNode(const Item &item);
  const char *InternOrThrow(const char *s, size_t n) {
    const char *p = interner_->Intern(s, n);
    if (p == nullptr) throw std::bad_alloc();
    return p;
  }
  const char *LookupPrefix(const char *prefix);
  void PushBinding(const char *prefix, int32_t frame, int32_t decl);
  void PopFrame();

  const char *text_;
  const char *end_;
  const char *cur_;
  const char *saved_;
  DomBuffer lastStartTag_;
  DomBuffer token_;     // decoded names
  DomBuffer value_;     // decoded attribute values and character data
  DomBuffer attrName_;  // a decoded attribute name kept across its value
  std::vector<ElementFrame> frames_;
  std::vector<Binding> bindings_;
  std::vector<NamespaceDecl> decls_;
  YDOM_Node *currentNode_ = nullptr;
  int state_ = PARSER_AT_TAG;
  bool rootSeen_ = false;

  Region *region_ = nullptr;
  Interner *interner_ = nullptr;
  YDOM_Node *doc_ = nullptr;
  YDOM_Node *lastAttr_ = nullptr;  // last attribute of the current element
  size_t attrCount_ = 0;
  std::unordered_set<const char *> attrNames_;  // when attributes are many
};

// --- characters -----------------------------------------------------------

int64_t Parser::UTF8ToInt(const char *s, int *len, bool *replaced) {
  const auto *p = reinterpret_cast<const unsigned char *>(s);
  unsigned char c = p[0];
  int n;
  uint32_t v;
  if (c < 0x80) {
    *len = 1;
    return c;
  } else if ((c & 0xE0) == 0xC0) {
    n = 2;
    v = c & 0x1F;
  } else if ((c & 0xF0) == 0xE0) {
    n = 3;
    v = c & 0x0F;
  } else if ((c & 0xF8) == 0xF0) {
    n = 4;
    v = c & 0x07;
  } else if ((c & 0xFC) == 0xF8) {
    n = 5;
    v = c & 0x03;
  } else if ((c & 0xFE) == 0xFC) {
    n = 6;
    v = c & 0x01;
  } else {
    n = 0;
    v = 0;
  }
  bool ok = n > 0;
  for (int i = 1; ok && i < n; ++i) {
    // The NUL after the text is no continuation byte, so this never reads
    // past the text.
    if ((p[i] & 0xC0) != 0x80) {
      ok = false;
    } else {
      v = (v << 6) | (p[i] & 0x3F);
    }
  }
  if (ok) {
    *len = n;
    return v;
  }
  YDOM_REPORT_CODE("Parser_UTF8ToInt", c);
  unsigned char repl = gReplacementChar;
  if (repl != 0) {
    if (replaced != nullptr) *replaced = true;
    *len = 1;
    return repl;
  }
  *len = 0;
  return -1;
}

int64_t Parser::GetChar(const char *s, int *len) {
  const auto *p = reinterpret_cast<const unsigned char *>(s);
  unsigned char c = p[0];
  unsigned char repl = gReplacementChar;
  int64_t result;
  bool replaced = false;
  if (c != '&') {
    if (c >= 1 && c < 0x80 && (kByteClass[c] & kCharXml)) {
      *len = 1;
      return c;
    }
    result = UTF8ToInt(s, len, &replaced);
    if (result >= 0 && !IsXmlChar(result)) {
      if (repl != 0) {
        result = repl;
        replaced = true;
      } else {
        result = -1;
      }
    }
  } else if (StartsWithNoCase(s, "&quot;")) {
    *len = 6;
    return '"';
  } else if (StartsWithNoCase(s, "&lt;")) {
    *len = 4;
    return '<';
  } else if (StartsWithNoCase(s, "&gt;")) {
    *len = 4;
    return '>';
  } else if (StartsWithNoCase(s, "&apos;")) {
    *len = 6;
    return '\'';
  } else if (StartsWithNoCase(s, "&amp;")) {
    *len = 5;
    return '&';
  } else {
    // Numeric references; a value beyond the code space is clamped so that
    // it cannot overflow and stays invalid.
    const unsigned char *q;
    int64_t v = 0;
    bool numeric = false;
    if (p[1] == '#' && (p[2] == 'x' || p[2] == 'X')) {
      numeric = true;
      for (q = p + 3;; ++q) {
        int d;
        if (*q >= '0' && *q <= '9') {
          d = *q - '0';
        } else if (*q >= 'a' && *q <= 'f') {
          d = *q - 'a' + 10;
        } else if (*q >= 'A' && *q <= 'F') {
          d = *q - 'A' + 10;
        } else {
          break;
        }
        v = v * 16 + d;
        if (v > 0x110000) v = 0x110000;
      }
    } else if (p[1] == '#') {
      numeric = true;
      for (q = p + 2; *q >= '0' && *q <= '9'; ++q) {
        v = v * 10 + (*q - '0');
        if (v > 0x110000) v = 0x110000;
      }
    }
    if (numeric && *q == ';' && IsXmlChar(v)) {
      *len = static_cast<int>(q + 1 - p);
      return v;
    }
    if (repl != 0) {
      *len = 1;
      return '&';
    }
    *len = 0;
    result = -1;
  }
  if (result < 0 || replaced) YDOM_REPORT_CODE("Parser_getChar", result);
  if (result < 0) *len = 0;
  return result;
}

int Parser::CopyTokenSlow(const char *start, size_t n, DomBuffer *dst) {
  const char *p = start;
  const char *e = start + n;
  while (p < e) {
    // Plain bytes are copied in runs; the others are decoded one by one.
    const char *run = p;
    while (p < e && (kByteClass[static_cast<unsigned char>(*p)] & kCharPlain))
      ++p;
    if (p != run &&
        DomBuffer_append(dst, run, static_cast<size_t>(p - run)) != YDOM_SUCCESS)
      throw std::bad_alloc();
    if (p == e) break;
    int len = 0;
    int64_t v = GetChar(p, &len);
    if (v <= 0 || len <= 0 || static_cast<size_t>(len) > static_cast<size_t>(e - p)) {
      YDOM_REPORT_CODE("Parser_copyToken", YDOM_ERR_FAILED);
      return YDOM_ERR_FAILED;
    }
    int rc = len == 1 ? DomBuffer_append_char(dst, static_cast<char>(v))
                      : AppendUtf8(dst, v);
    if (rc != YDOM_SUCCESS) throw std::bad_alloc();
    p += len;
  }
  return YDOM_SUCCESS;
}

// Decodes n bytes at start.  When they need no decoding the result is the
// span itself; else the decoded bytes are in dst.
int Parser::CopyToken(const char *start, size_t n, DomBuffer *dst,
                      const char **out, size_t *outLen) {
  if (start == nullptr || n == 0) {
    YDOM_REPORT_CODE("Parser_copyToken", YDOM_ERR_FAILED);
    return YDOM_ERR_FAILED;
  }
  const auto *p = reinterpret_cast<const unsigned char *>(start);
  const auto *e = p + n;
  while (p < e) {
    while (e - p >= 8) {
      uint64_t w;
      std::memcpy(&w, p, 8);
      if (WordNeedsCheck(w)) break;
      p += 8;
    }
    while (p < e && (kByteClass[*p] & kCharPlain)) ++p;
    if (p == e) break;
    if (*p == '<') {  // an XML character; never met in names and values
      ++p;
      continue;
    }
    if (*p >= 0x80) {
      size_t l = CanonicalXmlUtf8(p, e);
      if (l != 0) {
        p += l;
        continue;
      }
    }
    // A reference, a control character or an unusual sequence: decode.
    DomBuffer_clear(dst);
    size_t plain = static_cast<size_t>(p - reinterpret_cast<const unsigned char *>(start));
    if (DomBuffer_append(dst, start, plain) != YDOM_SUCCESS)
      throw std::bad_alloc();
    int rc = CopyTokenSlow(reinterpret_cast<const char *>(p), n - plain, dst);
    if (rc != YDOM_SUCCESS) return rc;
    *out = dst->buf;
    *outLen = dst->length;
    return YDOM_SUCCESS;
  }
  *out = start;
  *outLen = n;
  return YDOM_SUCCESS;
}

// --- skipping ---------------------------------------------------------------

int Parser::SkipComment() {
  const char *body = cur_ + 4;
  const void *q = memmem(body, static_cast<size_t>(end_ - body), "-->", 3);
  if (q == nullptr) return YDOM_ERR_SYNTAX;
  const char *close = static_cast<const char *>(q);
  if (close > body && close[-1] == '-') return YDOM_ERR_SYNTAX;
  cur_ = close + 3;
  return YDOM_SUCCESS;
}

int Parser::SkipPI() {
  const char *body = cur_ + 2;
  const void *q = memmem(body, static_cast<size_t>(end_ - body), "?>", 2);
  if (q == nullptr) return YDOM_ERR_SYNTAX;
  cur_ = static_cast<const char *>(q) + 2;
  return YDOM_SUCCESS;
}

int Parser::SkipMisc() {
  for (;;) {
    if (cur_[0] == '<' && cur_[1] == '!' && cur_[2] == '-' && cur_[3] == '-') {
      int rc = SkipComment();
      if (rc != YDOM_SUCCESS) return rc;
    } else if (cur_[0] == '<' && cur_[1] == '?') {
      if (StartsWithNoCase(cur_, "<?xml ") || StartsWithNoCase(cur_, "<?xml?"))
        return YDOM_ERR_SYNTAX;
      int rc = SkipPI();
      if (rc != YDOM_SUCCESS) return rc;
    } else {
      SkipWhitespace();
      return YDOM_SUCCESS;
    }
    SkipWhitespace();
  }
}

int Parser::SkipProlog() {
  SkipWhitespace();
  if (StartsWith(cur_, "<?xml ")) {
    const void *q = memmem(cur_, static_cast<size_t>(end_ - cur_), "?>", 2);
    if (q == nullptr) return YDOM_ERR_SYNTAX;
    cur_ = static_cast<const char *>(q) + 2;
    SkipWhitespace();
  }
  int rc = SkipMisc();
  if (rc != YDOM_SUCCESS) return rc;
  if (StartsWith(cur_, "<!DOCTYPE")) {
    const char *p = cur_ + 1;
    size_t depth = 1;
    for (;;) {
      char c = *p;
      if (p >= end_) return YDOM_ERR_SYNTAX;
      if (c == '<') {
        ++depth;
      } else if (c == '>') {
        if (--depth == 0) {
          ++p;
          break;
        }
      } else if (c == '"') {
        const void *q = std::memchr(p + 1, '"', static_cast<size_t>(end_ - p - 1));
        if (q == nullptr) return YDOM_ERR_SYNTAX;
        p = static_cast<const char *>(q);
      }
      ++p;
    }
    cur_ = p;
  }
  return SkipMisc();
}

// --- tokens -------------------------------------------------------------------

bool Parser::ReadToken(Token *t) {
  t->kind = TOK_NONE;
  if (cur_ >= end_) return false;
  if (SkipMisc() != YDOM_SUCCESS) return false;
  if (cur_ >= end_) return false;
  saved_ = cur_;
  const auto c = static_cast<unsigned char>(*cur_);
  switch (c) {
    case '"':
    case '\'':
      t->kind = TOK_QUOTE;
      t->quote = static_cast<char>(c);
      cur_ += 1;
      return true;
    case '<': {
      if (cur_[1] == '/') {
        t->kind = TOK_ETAG;
        cur_ += 2;
        return true;
      }
      const auto next = static_cast<unsigned char>(cur_[1]);
      bool start;
      if (next < 0x80) {
        start = kByteClass[next] & kCharNameStart;
      } else {
        int len = 0;
        start = IsNameStartChar(UTF8ToInt(cur_ + 1, &len));
      }
      if (!start) return false;
      t->kind = TOK_LT;
      cur_ += 1;
      return true;
    }
    case '=':
      t->kind = TOK_EQ;
      cur_ += 1;
      return true;
    case '>':
      t->kind = TOK_GT;
      cur_ += 1;
      return true;
    case '/':
      if (cur_[1] != '>') return false;
      t->kind = TOK_EMPTY_END;
      cur_ += 2;
      return true;
    default:
      break;
  }
  // A name: a name-start character, then name characters.
  const char *p = cur_;
  if (c < 0x80) {
    if (!(kByteClass[c] & kCharNameStart)) return false;
    ++p;
  } else {
    int len = 0;
    int64_t v = UTF8ToInt(p, &len);
    if (len == 0 || !IsNameStartChar(v)) return false;
    p += len;
  }
  for (;;) {
    while (kByteClass[static_cast<unsigned char>(*p)] & kCharName) ++p;
    if (static_cast<unsigned char>(*p) < 0x80) break;
    int len = 0;
    int64_t v = UTF8ToInt(p, &len);
    if (len == 0 || !IsNameChar(v)) break;
    p += len;
  }
  const char *out = nullptr;
  size_t outLen = 0;
  if (CopyToken(cur_, static_cast<size_t>(p - cur_), &token_, &out, &outLen) !=
      YDOM_SUCCESS)
    return false;
  t->kind = TOK_NAME;
  t->p = out;
  t->n = outLen;
  cur_ = p;
  return true;
}

// --- the node reader ----------------------------------------------------------

int Parser::GetNextNode(Item *item, bool *end) {
  item->kind = ITEM_NONE;
  *end = false;
  if (cur_ >= end_) {
    *end = true;
    return YDOM_END_OF_INPUT;
  }
  int rc = YDOM_SUCCESS;
  if (state_ == PARSER_IN_CONTENT) {
    rc = ProcessContent(item);
  } else {
    SkipWhitespace();
    Token t;
    if (!ReadToken(&t)) {
      if (frames_.empty() && cur_ >= end_) return YDOM_SUCCESS;
      rc = YDOM_ERR_SYNTAX;
    } else {
      switch (t.kind) {
        case TOK_GT:
          break;
        case TOK_ETAG:
          rc = ProcessETag(item, end);
          break;
        case TOK_LT:
          rc = ProcessStartTag(item);
          break;
        case TOK_EMPTY_END:
          if (lastStartTag_.length == 0) {
            rc = YDOM_ERR_SYNTAX;
          } else {
            item->kind = ITEM_ELEMENT_END;
            item->name = lastStartTag_.buf;
            item->nameLen = lastStartTag_.length;
            *end = true;
          }
          break;
        case TOK_NAME:
          if (frames_.empty() || state_ != PARSER_IN_START_TAG) {
            rc = YDOM_ERR_SYNTAX;
          } else {
            rc = ProcessAttribute(t, item);
          }
          break;
        default:
          rc = YDOM_ERR_SYNTAX;
          break;
      }
    }
  }
  if (rc != YDOM_SUCCESS && rc != YDOM_END_OF_INPUT)
    YDOM_REPORT_CODE("Parser_getNextNode", rc);
  return rc;
}

int Parser::ProcessStartTag(Item *item) {
  Token t;
  if (!ReadToken(&t) || t.kind != TOK_NAME) return YDOM_ERR_SYNTAX;
  if (DomBuffer_assign(&lastStartTag_, t.p, t.n) != YDOM_SUCCESS)
    throw std::bad_alloc();
  item->kind = ITEM_ELEMENT;
  item->name = lastStartTag_.buf;
  item->nameLen = lastStartTag_.length;
  if (!ReadToken(&t)) return YDOM_ERR_SYNTAX;
  if (t.kind == TOK_EMPTY_END) {
    GiveBack();
    state_ = PARSER_AT_TAG;
  } else if (t.kind == TOK_GT) {
    state_ = PARSER_IN_CONTENT;
  } else {
    GiveBack();
    state_ = PARSER_IN_START_TAG;
  }
  return YDOM_SUCCESS;
}

int Parser::ProcessAttribute(const Token &nameTok, Item *item) {
  int rc = YDOM_SUCCESS;
  const char *name = nameTok.p;
  size_t nameLen = nameTok.n;
  if (name == token_.buf) {
    // The name was decoded into the token buffer, which the next tokens
    // reuse: keep a copy.
    if (DomBuffer_assign(&attrName_, name, nameLen) != YDOM_SUCCESS)
      throw std::bad_alloc();
    name = attrName_.buf;
  }
  Token t;
  const char *value = nullptr;
  size_t valueLen = 0;
  if (!ReadToken(&t) || t.kind != TOK_EQ) {
    rc = YDOM_ERR_SYNTAX;
  } else if (!ReadToken(&t) || t.kind != TOK_QUOTE) {
    rc = YDOM_ERR_SYNTAX;
  } else {
    const char *start = cur_;
    const void *q =
        std::memchr(start, t.quote, static_cast<size_t>(end_ - start));
    if (q == nullptr) {
      rc = YDOM_ERR_SYNTAX;
    } else {
      const char *close = static_cast<const char *>(q);
      size_t n = static_cast<size_t>(close - start);
      if (std::memchr(start, '<', n) != nullptr) {
        rc = YDOM_ERR_SYNTAX;
      } else if (n == 0) {
        value = "";
      } else if (CopyToken(start, n, &value_, &value, &valueLen) !=
                 YDOM_SUCCESS) {
        rc = YDOM_ERR_SYNTAX;
      }
      if (rc == YDOM_SUCCESS) cur_ = close + 1;
    }
  }
  if (rc == YDOM_SUCCESS) {
    item->kind = ITEM_ATTRIBUTE;
    item->name = name;
    item->nameLen = nameLen;
    item->value = value;
    item->valueLen = valueLen;
    rc = XmlNamespace(name, nameLen, value, valueLen);
  }
  if (rc == YDOM_SUCCESS && ReadToken(&t)) {
    if (t.kind == TOK_LT) {
      rc = YDOM_ERR_FAILED;
    } else if (t.kind == TOK_GT) {
      state_ = PARSER_IN_CONTENT;
    } else {
      GiveBack();
    }
  }
  if (rc != YDOM_SUCCESS && rc != YDOM_END_OF_INPUT)
    YDOM_REPORT_CODE("Parser_processAttribute", rc);
  return rc;
}

// Namespace declarations follow the XML namespaces rules: an "xmlns" or
// "xmlns:p" attribute applies to the element that carries it, whatever the
// order of its attributes, and to its descendants, until an inner element
// declares the same prefix again; an empty "xmlns" removes the default.
int Parser::XmlNamespace(const char *name, size_t nameLen, const char *value,
                         size_t valueLen) {
  ElementFrame &top = frames_.back();
  int32_t topIndex = static_cast<int32_t>(frames_.size() - 1);
  if (nameLen == 5 && std::memcmp(name, "xmlns", 5) == 0) {
    const char *uri = valueLen != 0 ? InternOrThrow(value, valueLen) : nullptr;
    top.defaultNs = uri;
    if (top.prefix == nullptr) {
      top.namespaceURI = uri;
      top.element->namespaceURI = const_cast<char *>(uri);
    }
  } else if (nameLen >= 6 && std::memcmp(name, "xmlns:", 6) == 0) {
    const char *declared = InternOrThrow(name + 6, nameLen - 6);
    const char *uri = InternOrThrow(value, valueLen);
    int32_t b = HdrOf(declared)->bindTop;
    if (b >= 0 && bindings_[b].frame == topIndex) {
      decls_[bindings_[b].decl].uri = uri;
    } else {
      decls_.push_back({uri, declared});
      PushBinding(declared, topIndex, static_cast<int32_t>(decls_.size() - 1));
    }
    if (top.prefix == declared) {
      top.namespaceURI = uri;
      top.element->namespaceURI = const_cast<char *>(uri);
    }
  }
  return YDOM_SUCCESS;
}

int Parser::ProcessETag(Item *item, bool *end) {
  int rc = YDOM_SUCCESS;
  Token t;
  if (!ReadToken(&t) || t.kind != TOK_NAME) {
    rc = YDOM_ERR_SYNTAX;
  } else {
    item->kind = ITEM_ELEMENT_END;
    item->name = t.p;
    item->nameLen = t.n;
    SkipWhitespace();
    Token gt;
    if (!ReadToken(&gt) || gt.kind != TOK_GT) {
      rc = YDOM_ERR_SYNTAX;
    } else {
      *end = true;
    }
  }
  if (rc != YDOM_SUCCESS) YDOM_REPORT_CODE("Parser_processETag", rc);
  return rc;
}

int Parser::ProcessCDATA(Item *item) {
  const char *start = cur_ + 9;  // after "<![CDATA["
  const void *q = memmem(start, static_cast<size_t>(end_ - start), "]]>", 3);
  if (q == nullptr) return YDOM_ERR_SYNTAX;
  const char *close = static_cast<const char *>(q);
  if (close == start) return YDOM_ERR_SYNTAX;
  const auto *p = reinterpret_cast<const unsigned char *>(start);
  const auto *e = reinterpret_cast<const unsigned char *>(close);
  while (p < e) {
    if (*p < 0x80) {
      if (!(kByteClass[*p] & kCharXml)) return YDOM_ERR_SYNTAX;
      ++p;
      continue;
    }
    size_t l = CanonicalXmlUtf8(p, e);
    if (l != 0) {
      p += l;
      continue;
    }
    int len = 0;
    int64_t v = UTF8ToInt(reinterpret_cast<const char *>(p), &len);
    if (len <= 0 || !IsXmlChar(v) || len > e - p) return YDOM_ERR_SYNTAX;
    p += len;
  }
  item->kind = ITEM_CDATA;
  item->value = start;
  item->valueLen = static_cast<size_t>(close - start);
  cur_ = close + 3;
  return YDOM_SUCCESS;
}

int Parser::ProcessContent(Item *item) {
  int rc = YDOM_SUCCESS;
  const char *mark = cur_;
  SkipWhitespace();
  if (cur_ >= end_) return YDOM_SUCCESS;
  if (*cur_ == '<') {
    if (StartsWith(cur_, "<![CDATA[")) {
      rc = ProcessCDATA(item);
    } else if (StartsWith(cur_, "<!--")) {
      rc = SkipComment();
    } else if (cur_[1] == '?') {
      if (StartsWithNoCase(cur_, "<?xml ") || StartsWithNoCase(cur_, "<?xml?")) {
        rc = YDOM_ERR_SYNTAX;
      } else {
        rc = SkipPI();
      }
    } else {
      state_ = PARSER_AT_TAG;
    }
  } else {
    cur_ = mark;
    const void *lt = std::memchr(cur_, '<', static_cast<size_t>(end_ - cur_));
    const char *stop = lt ? static_cast<const char *>(lt) : end_;
    size_t n = static_cast<size_t>(stop - cur_);
    if (ContainsCdataEnd(cur_, n)) {
      rc = YDOM_ERR_SYNTAX;
    } else {
      const char *value = nullptr;
      size_t valueLen = 0;
      if (CopyToken(cur_, n, &value_, &value, &valueLen) != YDOM_SUCCESS) {
        rc = YDOM_ERR_SYNTAX;
      } else {
        item->kind = ITEM_TEXT;
        item->value = value;
        item->valueLen = valueLen;
        cur_ = stop;
      }
    }
  }
  if (rc != YDOM_SUCCESS) YDOM_REPORT_CODE("Parser_processContent", rc);
  return rc;
}

// --- the tree builder -----------------------------------------------------------

void Parser::PushBinding(const char *prefix, int32_t frame, int32_t decl) {
  InternHdr *h = HdrOf(prefix);
  bindings_.push_back({h, h->bindTop, frame, decl});
  h->bindTop = static_cast<int32_t>(bindings_.size() - 1);
}

const char *Parser::LookupPrefix(const char *prefix) {
  int32_t b = HdrOf(prefix)->bindTop;
  return b < 0 ? nullptr : decls_[bindings_[b].decl].uri;
}

void Parser::PopFrame() {
  ElementFrame &f = frames_.back();
  while (bindings_.size() > f.bindStart) {
    const Binding &b = bindings_.back();
    b.prefix->bindTop = b.prev;
    bindings_.pop_back();
  }
  decls_.resize(f.declStart);
  frames_.pop_back();
}

int Parser::AddElement(const Item &item) {
  if (rootSeen_ && frames_.empty()) return YDOM_ERR_SYNTAX;
  const char *name = InternOrThrow(item.name, item.nameLen);
  const char *colon =
      static_cast<const char *>(std::memchr(item.name, ':', item.nameLen));
  const char *prefix = nullptr;
  const char *local = name;
  if (colon != nullptr) {
    size_t plen = static_cast<size_t>(colon - item.name);
    prefix = InternOrThrow(item.name, plen);
    local = InternOrThrow(colon + 1, item.nameLen - plen - 1);
  }
  // The namespace in scope from the open elements; declarations of the
  // element's own start tag may still change it (XmlNamespace).
  const char *inheritedDefault =
      frames_.empty() ? nullptr : frames_.back().defaultNs;
  const char *ns = prefix != nullptr ? LookupPrefix(prefix) : inheritedDefault;
  char *mname = const_cast<char *>(name);
  YDOM_Node *e = NewRegionNode(region_, YDOM_ELEMENT_NODE, mname, nullptr);
  if (e == nullptr) throw std::bad_alloc();
  reinterpret_cast<YDOM_Element *>(e)->tagName = mname;
  e->prefix = const_cast<char *>(prefix);
  e->localName = const_cast<char *>(local);
  e->namespaceURI = const_cast<char *>(ns);
  e->ownerDocument = doc_;
  LinkLast(currentNode_, e);
  frames_.push_back(
      {e, name, prefix, ns, inheritedDefault, bindings_.size(), decls_.size()});
  currentNode_ = e;
  rootSeen_ = true;
  lastAttr_ = nullptr;
  attrCount_ = 0;
  if (!attrNames_.empty()) attrNames_.clear();
  return YDOM_SUCCESS;
}

int Parser::AddAttribute(const Item &item) {
  YDOM_Node *owner = currentNode_;
  const char *name = InternOrThrow(item.name, item.nameLen);
  // Names are interned, so equal names are equal pointers.
  constexpr size_t kLinearLimit = 16;
  if (attrCount_ <= kLinearLimit) {
    for (YDOM_Node *a = owner->firstAttribute; a != nullptr; a = a->nextSibling)
      if (a->nodeName == name) return YDOM_ERR_SYNTAX;
    if (attrCount_ == kLinearLimit) {
      for (YDOM_Node *a = owner->firstAttribute; a != nullptr;
           a = a->nextSibling)
        attrNames_.insert(a->nodeName);
    }
  } else if (attrNames_.count(name) != 0) {
    return YDOM_ERR_SYNTAX;
  }
  char *value = RegionStrdup(region_, item.value ? item.value : "",
                             item.value ? item.valueLen : 0);
  if (value == nullptr) throw std::bad_alloc();
  YDOM_Node *a = NewRegionNode(region_, YDOM_ATTRIBUTE_NODE,
                               const_cast<char *>(name), value);
  if (a == nullptr) throw std::bad_alloc();
  if (item.nameLen >= 6 && std::memcmp(item.name, "xmlns:", 6) == 0) {
    a->prefix = const_cast<char *>(InternOrThrow("xmlns", 5));
    a->localName =
        const_cast<char *>(InternOrThrow(item.name + 6, item.nameLen - 6));
  }
  a->ownerDocument = doc_;
  reinterpret_cast<YDOM_Attr *>(a)->ownerElement =
      reinterpret_cast<YDOM_Element *>(owner);
  a->previousSibling = lastAttr_;
  if (lastAttr_ != nullptr) {
    lastAttr_->nextSibling = a;
  } else {
    owner->firstAttribute = a;
  }
  lastAttr_ = a;
  if (attrCount_ >= kLinearLimit) attrNames_.insert(name);
  ++attrCount_;
  return YDOM_SUCCESS;
}

int Parser::EndElement(const Item &item) {
  if (frames_.empty()) return YDOM_ERR_SYNTAX;
  const ElementFrame &top = frames_.back();
  if (HdrOf(top.name)->len != item.nameLen ||
      std::memcmp(top.name, item.name, item.nameLen) != 0)
    return YDOM_ERR_SYNTAX;
  YDOM_Node *e = top.element;
  PopFrame();
  if (currentNode_ != e) return YDOM_ERR_SYNTAX;
  currentNode_ = e->parentNode;
  return YDOM_SUCCESS;
}

int Parser::AddCharacterNode(const Item &item) {
  if (currentNode_->nodeType != YDOM_ELEMENT_NODE)
    return YDOM_ERR_HIERARCHY_REQUEST;
  char *value = RegionStrdup(region_, item.value, item.valueLen);
  if (value == nullptr) throw std::bad_alloc();
  bool text = item.kind == ITEM_TEXT;
  YDOM_Node *n =
      NewRegionNode(region_, text ? YDOM_TEXT_NODE : YDOM_CDATA_SECTION_NODE,
                    text ? kNameText : kNameCdata, value);
  if (n == nullptr) throw std::bad_alloc();
  n->ownerDocument = doc_;
  LinkLast(currentNode_, n);
  return YDOM_SUCCESS;
}

int Parser::Run(YDOM_Document **out) {
  size_t len = static_cast<size_t>(end_ - text_);
  region_ = RegionCreate(len + len / 2 + 1024);
  if (region_ == nullptr) return YDOM_ERR_NO_MEMORY;
  interner_ = new Interner(region_);
  doc_ = NewRegionNode(region_, YDOM_DOCUMENT_NODE, kNameDocument, nullptr);
  if (doc_ == nullptr) return YDOM_ERR_NO_MEMORY;
  doc_->ownerDocument = doc_;
  currentNode_ = doc_;
  int rc = SkipProlog();
  while (rc == YDOM_SUCCESS) {
    Item item;
    bool end = false;
    int step = GetNextNode(&item, &end);
    if (step != YDOM_SUCCESS) {
      if (end) {
        rc = frames_.empty() ? YDOM_END_OF_INPUT : YDOM_ERR_SYNTAX;
      } else {
        rc = YDOM_ERR_FAILED;
      }
      break;
    }
    if (end) {
      if (item.kind == ITEM_ELEMENT_END) rc = EndElement(item);
      state_ = PARSER_IN_CONTENT;
      continue;
    }
    switch (item.kind) {
      case ITEM_ELEMENT:
        rc = AddElement(item);
        break;
      case ITEM_ATTRIBUTE:
        rc = AddAttribute(item);
        break;
      case ITEM_TEXT:
      case ITEM_CDATA:
        rc = AddCharacterNode(item);
        break;
      default:
        break;
    }
  }
  if (rc == YDOM_END_OF_INPUT) {
    region_->pristine = true;
    region_->document = doc_;
    *out = reinterpret_cast<YDOM_Document *>(doc_);
    doc_ = nullptr;
    return YDOM_SUCCESS;
  }
  return rc;
}

}  // namespace

int ParseText(const char *text, size_t len, YDOM_Document **doc) {
  try {
    Parser parser(text, len);
    YDOM_Document *d = nullptr;
    int rc = parser.Run(&d);
    if (rc == YDOM_SUCCESS) *doc = d;
    return rc;
  } catch (const std::bad_alloc &) {
    return YDOM_ERR_NO_MEMORY;
  }
}

}  // namespace ydom

// ydom_parser_impl.h - the step-by-step reader of the parser, shared by
// its source files: ydom_parser_chars.cc (characters, references and token
// copies), ydom_parser_reader.cc (tokens and the node reader) and
// ydom_parser.cc (its driver and the entry point).
//
// A non-validating single-pass parser over the whole text.  The node reader
// (Parser_getNextNode and its helpers) turns the text into items (element
// start, element end, attribute, text, CDATA section) following the states
// PARSER_AT_TAG, PARSER_IN_START_TAG and PARSER_IN_CONTENT; the tree builder
// (ydom_builder.h) turns the items into nodes.  This reader decides every
// result code and writes every report line of a parse; a parse starts with
// the fast reader of ydom_parser_fast.cc, which hands the same items to the
// same builder, and falls back to this one as soon as the text holds
// anything the fast one does not take.
//
// The text is read in place (it is never modified); a token that needs no
// decoding is used where it lies, and only tokens with references, replaced
// characters or non-canonical UTF-8 are decoded into a buffer.  Nothing
// recurses: any depth parses within a fixed stack.
#ifndef KORVANE_YDOM_PARSER_IMPL_H
#define KORVANE_YDOM_PARSER_IMPL_H

#include <cstdint>
#include <cstring>
#include <new>

#include "ydom.h"
#include "ydom_builder.h"
#include "ydom_chars.h"
#include "ydom_parser.h"
#include "ydom_scan.h"
#include "ydommembuf.h"

namespace ydom {
namespace parser_detail {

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

// True when n bytes at p hold "]]>".
inline bool ContainsCdataEnd(const char *p, size_t n) {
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

using scan::StartsWith;
using scan::StartsWithNoCase;

// Appends the UTF-8 form of a code point (one to six bytes).
inline int AppendUtf8(DomBuffer *b, int64_t v) {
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
  Parser(const char *text, size_t len, TreeBuilder *builder)
      : text_(text), end_(text + len), builder_(builder) {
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
  }

  int Run(YDOM_Document **out);

 private:
  // --- characters -----------------------------------------------------
  int64_t UTF8ToInt(const char *p, int *len, bool *replaced = nullptr);
  int64_t GetChar(const char *p, int *len);
  int CopyToken(const char *start, size_t n, DomBuffer *dst, const char **out, size_t *outLen);
  int CopyTokenSlow(const char *start, size_t n, DomBuffer *dst);

  // --- skipping ---------------------------------------------------------
  void SkipWhitespace() { cur_ = scan::SkipWhitespace(cur_); }
  int SkipComment() { return scan::SkipComment(cur_, end_); }
  int SkipPI() { return scan::SkipPI(cur_, end_); }
  int SkipMisc() { return scan::SkipMisc(cur_, end_); }

  // --- tokens and items -------------------------------------------------
  bool ReadToken(Token *t);
  void GiveBack() { cur_ = saved_; }
  int GetNextNode(Item *item, bool *end);
  int ProcessStartTag(Item *item);
  int ProcessAttribute(const Token &name, Item *item);
  int ProcessETag(Item *item, bool *end);
  int ProcessContent(Item *item);
  int ProcessCDATA(Item *item);

  const char *text_;
  const char *end_;
  const char *cur_;
  const char *saved_;
  TreeBuilder *builder_;
  DomBuffer lastStartTag_;               // a decoded last start-tag name
  const char *lastStartName_ = nullptr;  // the last start-tag name
  size_t lastStartLen_ = 0;
  DomBuffer token_;     // decoded names
  DomBuffer value_;     // decoded attribute values and character data
  DomBuffer attrName_;  // a decoded attribute name kept across its value
  int state_ = PARSER_AT_TAG;
};

}  // namespace parser_detail
}  // namespace ydom

#endif  // KORVANE_YDOM_PARSER_IMPL_H

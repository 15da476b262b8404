// ydom_parser_reader.cc - the step-by-step node reader: tokens and
// Parser_getNextNode with its start tag, attribute, end tag and content
// steps.
//
// Every step that fails reports "Error %d\n" under its own name, innermost
// first; the end of the text is never reported.
#include "ydom_parser_impl.h"

#include "ydom_report.h"

namespace ydom {
namespace parser_detail {

// --- tokens -------------------------------------------------------------------

bool Parser::ReadToken(Token *t) {
  // False covers both the end of the text and a malformed token, with the kind left at TOK_NONE.
  // Callers tell the two apart by comparing cur_ with end_.
  t->kind = TOK_NONE;
  if (cur_ >= end_) return false;
  // Miscellany can only start with "<!" or "<?"; anything else leaves just
  // the whitespace to skip.
  if (cur_[0] == '<' && (cur_[1] == '!' || cur_[1] == '?')) {
    if (SkipMisc() != YDOM_SUCCESS) return false;
  } else {
    SkipWhitespace();
  }
  if (cur_ >= end_) return false;
  // Saved after the skipping, so GiveBack returns to the token's first byte and the skipped
  // whitespace stays consumed. One position is kept, so just the latest token can be given back.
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
      // Takes the "<" alone; the name-start character was only looked at, and the next call reads
      // it as part of a TOK_NAME.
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
  bool ascii = true;
  if (c < 0x80) {
    if (!(kByteClass[c] & kCharNameStart)) return false;
    ++p;
  } else {
    int len = 0;
    int64_t v = UTF8ToInt(p, &len);
    if (len == 0 || !IsNameStartChar(v)) return false;
    p += len;
    ascii = false;
  }
  for (;;) {
    while (kByteClass[static_cast<unsigned char>(*p)] & kCharName) ++p;
    // An ASCII byte outside the name class ends the name and stays unread: for "ab=" p stops at
    // "=" and the length is 2.
    if (static_cast<unsigned char>(*p) < 0x80) break;
    int len = 0;
    int64_t v = UTF8ToInt(p, &len);
    if (len == 0 || !IsNameChar(v)) break;
    p += len;
    ascii = false;
  }
  t->kind = TOK_NAME;
  if (ascii) {
    // ASCII name characters are copied as they are: no decoding to do.
    t->p = cur_;
    t->n = static_cast<size_t>(p - cur_);
  } else {
    const char *out = nullptr;
    size_t outLen = 0;
    // The decoded name lives in token_ until the next name that needs decoding, so a caller that
    // reads further tokens must copy it first.
    if (CopyToken(cur_, static_cast<size_t>(p - cur_), &token_, &out, &outLen) != YDOM_SUCCESS) {
      t->kind = TOK_NONE;
      return false;
    }
    t->p = out;
    t->n = outLen;
  }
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
    // ReadToken looks for comments and processing instructions only when cur_ is already on "<",
    // so leading whitespace has to go first.
    SkipWhitespace();
    Token t;
    if (!ReadToken(&t)) {
      // Only whitespace or miscellany was left after the root: success without an item. The next
      // call finds cur_ at the end and returns YDOM_END_OF_INPUT.
      if (builder_->Depth() == 0 && cur_ >= end_) return YDOM_SUCCESS;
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
          // A name has at least one byte, so length 0 means that no start tag has been read yet.
          if (lastStartLen_ == 0) {
            rc = YDOM_ERR_SYNTAX;
          } else {
            // No other element can start between a start tag and its "/>", so the last start-tag
            // name is the one to close.
            item->kind = ITEM_ELEMENT_END;
            item->name = lastStartName_;
            item->nameLen = lastStartLen_;
            *end = true;
          }
          break;
        case TOK_NAME:
          if (builder_->Depth() == 0 || state_ != PARSER_IN_START_TAG) {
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
  if (rc != YDOM_SUCCESS && rc != YDOM_END_OF_INPUT) YDOM_REPORT_CODE("Parser_getNextNode", rc);
  return rc;
}

// Reads the name and looks one token ahead to choose the next state. The item is filled before
// that look, so it counts only when the result is YDOM_SUCCESS.
int Parser::ProcessStartTag(Item *item) {
  Token t;
  if (!ReadToken(&t) || t.kind != TOK_NAME) return YDOM_ERR_SYNTAX;
  // The name stays where it lies in the text unless it was decoded into
  // the token buffer, which later tokens reuse.
  if (t.p == token_.buf) {
    if (DomBuffer_assign(&lastStartTag_, t.p, t.n) != YDOM_SUCCESS) throw std::bad_alloc();
    lastStartName_ = lastStartTag_.buf;
  } else {
    lastStartName_ = t.p;
  }
  lastStartLen_ = t.n;
  item->kind = ITEM_ELEMENT;
  item->name = lastStartName_;
  item->nameLen = lastStartLen_;
  // This may decode an attribute name into token_, which is why the element name had to be secured
  // above.
  if (!ReadToken(&t)) return YDOM_ERR_SYNTAX;
  if (t.kind == TOK_EMPTY_END) {
    // Given back so that the next GetNextNode call makes the end item: "<a/>" yields ITEM_ELEMENT,
    // then ITEM_ELEMENT_END.
    GiveBack();
    state_ = PARSER_AT_TAG;
  } else if (t.kind == TOK_GT) {
    state_ = PARSER_IN_CONTENT;
  } else {
    // Usually the first attribute name, but any other token also lands here and is judged by the
    // next GetNextNode call.
    GiveBack();
    state_ = PARSER_IN_START_TAG;
  }
  return YDOM_SUCCESS;
}

// Reads "=", the quoted value and one token beyond it. The item's value points into the text or
// into value_, so it must be used before value_ is filled again.
int Parser::ProcessAttribute(const Token &nameTok, Item *item) {
  int rc = YDOM_SUCCESS;
  const char *name = nameTok.p;
  size_t nameLen = nameTok.n;
  if (name == token_.buf) {
    // The name was decoded into the token buffer, which the next tokens
    // reuse: keep a copy.
    if (DomBuffer_assign(&attrName_, name, nameLen) != YDOM_SUCCESS) throw std::bad_alloc();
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
    // Only the same quote closes the value, so the other kind may stand inside it.
    const void *q = std::memchr(start, t.quote, static_cast<size_t>(end_ - start));
    if (q == nullptr) {
      rc = YDOM_ERR_SYNTAX;
    } else {
      const char *close = static_cast<const char *>(q);
      size_t n = static_cast<size_t>(close - start);
      // Tested on the raw bytes, before decoding, so a "<" written as a reference passes.
      if (std::memchr(start, '<', n) != nullptr) {
        rc = YDOM_ERR_SYNTAX;
      } else if (n == 0) {
        value = "";
      } else if (CopyToken(start, n, &value_, &value, &valueLen) != YDOM_SUCCESS) {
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
  }
  // A failed read is not an error here: the attribute is complete, and the next GetNextNode call
  // meets the same place and decides.
  if (rc == YDOM_SUCCESS && ReadToken(&t)) {
    if (t.kind == TOK_LT) {
      rc = YDOM_ERR_FAILED;
    } else if (t.kind == TOK_GT) {
      // The ">" is consumed here, so content starts at the byte after it. "/>" or another name is
      // given back and the state stays as it is.
      state_ = PARSER_IN_CONTENT;
    } else {
      GiveBack();
    }
  }
  if (rc != YDOM_SUCCESS && rc != YDOM_END_OF_INPUT)
    YDOM_REPORT_CODE("Parser_processAttribute", rc);
  return rc;
}

// Takes the name as written, without comparing it with the open element.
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
    // A ">" leaves token_ untouched, so a decoded name in the item stays valid. A name token could
    // overwrite it, but that ends in an error anyway.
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
  // An empty section is refused, as in the fast reader.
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
    // Not a shortest-form sequence: UTF8ToInt decides whether it can still be taken. The length
    // test keeps a sequence from running into the closing "]]>".
    int len = 0;
    int64_t v = UTF8ToInt(reinterpret_cast<const char *>(p), &len);
    if (len <= 0 || !IsXmlChar(v) || len > e - p) return YDOM_ERR_SYNTAX;
    p += len;
  }
  item->kind = ITEM_CDATA;
  // The bytes are used in place and references are not decoded: "&amp;" in a section stays five
  // characters.
  item->value = start;
  item->valueLen = static_cast<size_t>(close - start);
  cur_ = close + 3;
  return YDOM_SUCCESS;
}

// One step inside an element. Comments, processing instructions and tags give success with
// ITEM_NONE, so the caller has to keep calling until an item or an error comes.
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
      if (scan::IsXmlDeclaration(cur_)) {
        rc = YDOM_ERR_SYNTAX;
      } else {
        rc = SkipPI();
      }
    } else {
      // The "<" stays unread; the next GetNextNode call reads it as a token.
      state_ = PARSER_AT_TAG;
    }
  } else {
    // Text keeps its leading whitespace: for " hi<" the value is the three bytes " hi". Whitespace
    // directly before "<" took the other branch and made no item.
    cur_ = mark;
    const void *lt = std::memchr(cur_, '<', static_cast<size_t>(end_ - cur_));
    const char *stop = lt ? static_cast<const char *>(lt) : end_;
    size_t n = static_cast<size_t>(stop - cur_);
    // Checked before decoding, so "]]&gt;" is accepted while a literal "]]>" is an error.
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
        // Stops on the "<", or at the end of the text when there is none; the state stays
        // PARSER_IN_CONTENT.
        cur_ = stop;
      }
    }
  }
  if (rc != YDOM_SUCCESS) YDOM_REPORT_CODE("Parser_processContent", rc);
  return rc;
}

}  // namespace parser_detail
}  // namespace ydom

// ydom_parser_chars.cc - characters of the parser: UTF-8 decoding, character
// and entity references, and the copy of tokens into decoded form.
//
// Parser_UTF8ToInt, Parser_getChar and Parser_copyToken: each reports its
// failures through DomReportError under its own name.
#include "ydom_parser_impl.h"

#include "ydom_report.h"

namespace ydom {
namespace parser_detail {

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
  unsigned char repl = gReplacementChar.load(std::memory_order_relaxed);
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
  unsigned char repl = gReplacementChar.load(std::memory_order_relaxed);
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
  } else {
    uint32_t v = 0;
    size_t n = 0;
    if (ReadReference(s, &v, &n)) {
      *len = static_cast<int>(n);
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
    while (p < e && (kByteClass[static_cast<unsigned char>(*p)] & kCharPlain)) ++p;
    if (p != run && DomBuffer_append(dst, run, static_cast<size_t>(p - run)) != YDOM_SUCCESS)
      throw std::bad_alloc();
    if (p == e) break;
    int len = 0;
    int64_t v = GetChar(p, &len);
    if (v <= 0 || len <= 0 || static_cast<size_t>(len) > static_cast<size_t>(e - p)) {
      YDOM_REPORT_CODE("Parser_copyToken", YDOM_ERR_FAILED);
      return YDOM_ERR_FAILED;
    }
    int rc = len == 1 ? DomBuffer_append_char(dst, static_cast<char>(v)) : AppendUtf8(dst, v);
    if (rc != YDOM_SUCCESS) throw std::bad_alloc();
    p += len;
  }
  return YDOM_SUCCESS;
}

// Decodes n bytes at start.  When they need no decoding the result is the
// span itself; else the decoded bytes are in dst.
int Parser::CopyToken(const char *start, size_t n, DomBuffer *dst, const char **out,
                      size_t *outLen) {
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
    if (DomBuffer_append(dst, start, plain) != YDOM_SUCCESS) throw std::bad_alloc();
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

}  // namespace parser_detail
}  // namespace ydom

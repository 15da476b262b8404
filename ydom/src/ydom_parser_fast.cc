// ydom_parser_fast.cc - the fast reader of the parser.
//
// One pass over the text with a byte-class table, handing the tree builder
// the same items in the same order as the step-by-step reader would, for
// the documents that make up nearly all of what the library parses:
// elements with ASCII names, attributes with quoted values, character data
// with the five entity references and character references, CDATA
// sections, comments and processing instructions, after the usual prolog.
// It takes a text only where the step-by-step reader gives the same tree,
// and declines (returns false, having reported nothing) at the first byte
// that needs more: any fault, a name with a byte above 0x7F, a character
// that is not allowed or not in its shortest UTF-8 form, a reference
// spelled otherwise, a comment inside a tag, whitespace between "</" and
// its name.  The caller then drops the builder's work and lets the step-by-step
// reader decide.  Both readers treat valid text the same in strict and in
// relaxed mode, so this one never looks at the replacement character.
#include <cstdint>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "ydom_builder.h"
#include "ydom_chars.h"
#include "ydom_parser.h"
#include "ydom_scan.h"

namespace ydom {
namespace {

enum : uint8_t {
  kName = 1,       // ASCII name character
  kNameStart = 2,  // ASCII name-start character
  kSpace = 4,      // "\n\t\r "
  kTextStop = 8,   // ends a plain run of character data
  kValueStop = 16  // ends a plain run of an attribute value
};

struct FastTable {
  uint8_t v[256];
  constexpr FastTable() : v() {
    for (int b = 0; b < 256; ++b) {
      uint8_t c = 0;
      bool start = b == ':' || b == '_' || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z');
      bool name = start || b == '-' || b == '.' || (b >= '0' && b <= '9');
      bool space = b == '\n' || b == '\t' || b == '\r' || b == ' ';
      // Bytes other than these XML characters stop every plain run:
      // control characters, the NUL after the text and the bytes of UTF-8
      // sequences, which are checked one sequence at a time.
      bool plainChar = space || (b >= 0x20 && b < 0x80);
      if (start) c |= kNameStart;
      if (name) c |= kName;
      if (space) c |= kSpace;
      if (!plainChar || b == '<' || b == '&' || b == ']') c |= kTextStop;
      if (!plainChar || b == '<' || b == '&' || b == '"' || b == '\'') c |= kValueStop;
      v[b] = c;
    }
  }
};
constexpr FastTable kTable;

inline uint8_t Cls(const char *p) { return kTable.v[static_cast<unsigned char>(*p)]; }

inline const char *SkipSpace(const char *p) {
  while (Cls(p) & kSpace) ++p;
  return p;
}

// The first byte at or after p, before end, that may end a plain run: a,
// b, c, a control character or a byte above 0x7F; end when there is none.
// Whole blocks are tested at once where the text has room for them; the
// byte-class table decides after that.
inline const char *PlainRun(const char *p, const char *end, char a, char b, char c) {
#ifdef __SSE2__
  const __m128i va = _mm_set1_epi8(a);
  const __m128i vb = _mm_set1_epi8(b);
  const __m128i vc = _mm_set1_epi8(c);
  const __m128i low = _mm_set1_epi8(0x20);
  while (end - p >= 16) {
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    // Signed: bytes above 0x7F are negative, so below 0x20 as well.
    __m128i stop = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, va), _mm_cmpeq_epi8(x, vb)),
                                _mm_or_si128(_mm_cmpeq_epi8(x, vc), _mm_cmplt_epi8(x, low)));
    int mask = _mm_movemask_epi8(stop);
    if (mask != 0) return p + __builtin_ctz(static_cast<unsigned>(mask));
    p += 16;
  }
#else
  (void)end;
  (void)a;
  (void)b;
  (void)c;
#endif
  return p;
}

// Of character data, and of an attribute value in the given quote.
inline const char *PlainTextRun(const char *p, const char *end) {
  return PlainRun(p, end, '<', '&', ']');
}
inline const char *PlainValueRun(const char *p, const char *end, char quote) {
  return PlainRun(p, end, quote, '<', '&');
}

// Length of a shortest-form UTF-8 sequence at p encoding an XML character,
// ending before end; 0 when there is none.
inline size_t XmlUtf8(const char *p, const char *end) {
  return CanonicalXmlUtf8(reinterpret_cast<const unsigned char *>(p),
                          reinterpret_cast<const unsigned char *>(end));
}

// Decodes the references of [s, e) (whose other bytes were checked) into
// out, which has room for e - s bytes; the decoded length, or false.
bool Decode(const char *s, const char *e, char *out, size_t *n) {
  char *o = out;
  while (s < e) {
    const void *amp = std::memchr(s, '&', static_cast<size_t>(e - s));
    const char *stop = amp ? static_cast<const char *>(amp) : e;
    std::memcpy(o, s, static_cast<size_t>(stop - s));
    o += stop - s;
    s = stop;
    if (s == e) break;
    uint32_t v;
    size_t len;
    if (!ReadReference(s, &v, &len) || len > static_cast<size_t>(e - s)) return false;
    s += len;
    if (v < 0x80) {
      *o++ = static_cast<char>(v);
    } else if (v < 0x800) {
      *o++ = static_cast<char>(0xC0 | (v >> 6));
      *o++ = static_cast<char>(0x80 | (v & 0x3F));
    } else if (v < 0x10000) {
      *o++ = static_cast<char>(0xE0 | (v >> 12));
      *o++ = static_cast<char>(0x80 | ((v >> 6) & 0x3F));
      *o++ = static_cast<char>(0x80 | (v & 0x3F));
    } else {
      *o++ = static_cast<char>(0xF0 | (v >> 18));
      *o++ = static_cast<char>(0x80 | ((v >> 12) & 0x3F));
      *o++ = static_cast<char>(0x80 | ((v >> 6) & 0x3F));
      *o++ = static_cast<char>(0x80 | (v & 0x3F));
    }
  }
  *n = static_cast<size_t>(o - out);
  return true;
}

// Hands [s, e) to the builder as character data or an attribute value,
// decoding its references first when it has some.
template <typename Give>
bool GiveDecoded(TreeBuilder *b, const char *s, const char *e, bool refs, Give give) {
  if (!refs) return give(s, static_cast<size_t>(e - s)) == YDOM_SUCCESS;
  char *buf = b->ScratchBuffer(static_cast<size_t>(e - s));
  size_t n = 0;
  if (!Decode(s, e, buf, &n)) return false;
  return give(buf, n) == YDOM_SUCCESS;
}

// True when the name at p is the entry's: the same bytes, and no further
// name byte after them.
inline bool IsName(const NameEntry *e, const char *p, const char *end) {
  size_t n = e->len;
  return static_cast<size_t>(end - p) >= n && SameBytes(e->str, p, n) && !(Cls(p + n) & kName) &&
         static_cast<unsigned char>(p[n]) < 0x80;
}

// The name at p (a name-start character): its entry, the guess when it is
// that one, and the end of the name in *after; null when a byte above 0x7F
// follows the ASCII name.
inline NameEntry *ReadName(TreeBuilder *b, NameEntry *guess, const char *p, const char *end,
                           const char **after) {
  if (guess != nullptr && IsName(guess, p, end)) {
    *after = p + guess->len;
    return guess;
  }
  const char *q = p + 1;
  while (Cls(q) & kName) ++q;
  if (static_cast<unsigned char>(*q) >= 0x80) return nullptr;
  *after = q;
  return b->Intern(p, static_cast<size_t>(q - p));
}

// A CDATA section at p ("<![CDATA["): its content, taken as written.
bool Cdata(TreeBuilder *b, const char *&p, const char *end) {
  const char *start = p + 9;
  const void *q = memmem(start, static_cast<size_t>(end - start), "]]>", 3);
  if (q == nullptr) return false;
  const char *close = static_cast<const char *>(q);
  if (close == start) return false;
  for (const char *s = start; s < close;) {
    auto c = static_cast<unsigned char>(*s);
    if (c < 0x80) {
      if (c < 0x20 && !(Cls(s) & kSpace)) return false;
      ++s;
      continue;
    }
    size_t l = XmlUtf8(s, close);
    if (l == 0 || s + l > close) return false;
    s += l;
  }
  if (b->CharacterData(start, static_cast<size_t>(close - start), true) != YDOM_SUCCESS)
    return false;
  p = close + 3;
  return true;
}

}  // namespace

bool FastParse(const char *text, size_t len, TreeBuilder *b, YDOM_Document **out) {
  const char *const end = text + len;
  const char *p = text;
  // The prolog leaves p after whitespace and miscellany.
  if (scan::SkipProlog(p, end) != YDOM_SUCCESS) return false;
  if (p >= end) {
    *out = b->Finish();
    return true;
  }
  if (p[0] != '<' || !(Cls(p + 1) & kNameStart)) return false;

start_tag : {
  // p at '<' before a name-start character.
  const char *q;
  NameEntry *element = ReadName(b, b->ElementGuess(), p + 1, end, &q);
  if (element == nullptr) return false;
  if (b->StartElement(element) != YDOM_SUCCESS) return false;
  p = q;
  for (;;) {
    p = SkipSpace(p);
    char c = *p;
    if (c == '>') {
      ++p;
      goto content;
    }
    if (c == '/') {
      if (p[1] != '>') return false;
      p += 2;
      if (b->EndElement(element->str, element->len) != YDOM_SUCCESS) return false;
      goto after_end;
    }
    if (!(Cls(p) & kNameStart)) return false;
    NameEntry *attr = ReadName(b, b->AttributeGuess(), p, end, &q);
    if (attr == nullptr) return false;
    p = SkipSpace(q);
    if (*p != '=') return false;
    p = SkipSpace(p + 1);
    char quote = *p;
    if (quote != '"' && quote != '\'') return false;
    const char *value = ++p;
    bool refs = false;
    for (q = value;;) {
      q = PlainValueRun(q, end, quote);
      while (!(Cls(q) & kValueStop)) ++q;
      char s = *q;
      if (s == quote) break;
      if (s == '"' || s == '\'') {
        ++q;
      } else if (s == '&') {
        refs = true;
        ++q;
      } else if (static_cast<unsigned char>(s) >= 0x80) {
        size_t l = XmlUtf8(q, end);
        if (l == 0) return false;
        q += l;
      } else {
        return false;  // '<', a control character or the end of the text
      }
    }
    if (!GiveDecoded(b, value, q, refs,
                     [&](const char *v, size_t n) { return b->Attribute(attr, v, n); }))
      return false;
    p = q + 1;
  }
}

content : {
  // p inside an element, after a tag or markup.  Whitespace alone before
  // '<' makes no node; other character data keeps its whitespace.
  const char *mark = p;
  p = SkipSpace(p);
  if (*p != '<') {
    const char *q = p;
    bool refs = false;
    for (;;) {
      q = PlainTextRun(q, end);
      while (!(Cls(q) & kTextStop)) ++q;
      char s = *q;
      if (s == '<') break;
      if (s == '&') {
        refs = true;
        ++q;
      } else if (s == ']') {
        if (q[1] == ']' && q[2] == '>') return false;
        ++q;
      } else if (static_cast<unsigned char>(s) >= 0x80) {
        size_t l = XmlUtf8(q, end);
        if (l == 0) return false;
        q += l;
      } else {
        return false;  // a control character or the end of the text
      }
    }
    if (!GiveDecoded(b, mark, q, refs,
                     [&](const char *v, size_t n) { return b->CharacterData(v, n, false); }))
      return false;
    p = q;
  }
  // p at '<'.
  switch (p[1]) {
    case '/':
      goto end_tag;
    case '!':
      if (p[2] == '-' && p[3] == '-') {
        if (scan::SkipComment(p, end) != YDOM_SUCCESS) return false;
        goto content;
      }
      if (scan::StartsWith(p, "<![CDATA[")) {
        if (!Cdata(b, p, end)) return false;
        goto content;
      }
      return false;
    case '?':
      if (scan::IsXmlDeclaration(p)) return false;
      if (scan::SkipPI(p, end) != YDOM_SUCCESS) return false;
      goto content;
    default:
      if (Cls(p + 1) & kNameStart) goto start_tag;
      return false;
  }
}

end_tag : {
  // p at "</".
  const char *name = p + 2;
  if (!(Cls(name) & kNameStart)) return false;
  const char *q = name + 1;
  while (Cls(q) & kName) ++q;
  if (static_cast<unsigned char>(*q) >= 0x80) return false;
  size_t nameLen = static_cast<size_t>(q - name);
  p = SkipSpace(q);
  if (*p != '>') return false;
  ++p;
  if (b->EndElement(name, nameLen) != YDOM_SUCCESS) return false;
}

after_end:
  if (b->Depth() != 0) goto content;
  // After the root: whitespace, comments and processing instructions.
  for (;;) {
    p = SkipSpace(p);
    if (p >= end) {
      *out = b->Finish();
      return true;
    }
    if (p[0] == '<' && p[1] == '!' && p[2] == '-' && p[3] == '-') {
      if (scan::SkipComment(p, end) != YDOM_SUCCESS) return false;
    } else if (p[0] == '<' && p[1] == '?') {
      if (scan::IsXmlDeclaration(p)) return false;
      if (scan::SkipPI(p, end) != YDOM_SUCCESS) return false;
    } else {
      return false;
    }
  }
}

}  // namespace ydom

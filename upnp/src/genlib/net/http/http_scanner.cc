// http_scanner.cc - the HTTP tokenizer and the %-directive matcher.
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstring>

#include "genlib/net/http/http_match.h"
#include "genlib/net/http/httpparser.h"
#include "genlib/net/uri/uri.h"

namespace {

enum : uint8_t {
  kTokenChar = 1,  // code 32..126 and not a separator
  kSpace = 2,      // space or tab
  kSeparator = 4,  // " \t()<>@,;:\\\"/[]?={}"
  kControl = 8,    // 0..31 and 127
  kDigit = 16,
  kHexDigit = 32,
  kPlain = 64  // printable ASCII but the double quote, or tab: never starts
               // or ends a token in a way that matters to a line scan
};

struct TokenTable {
  uint8_t cls[256];
  constexpr TokenTable() : cls() {
    for (int c = 0; c < 256; ++c) {
      uint8_t v = 0;
      bool sep = false;
      for (const char *p = " \t()<>@,;:\\\"/[]?={}"; *p; ++p)
        if (c == *p) sep = true;
      if (sep) v |= kSeparator;
      if (c == ' ' || c == '\t') v |= kSpace;
      if (c >= 32 && c <= 126 && !sep) v |= kTokenChar;
      if (c < 32 || c == 127) v |= kControl;
      if (c >= '0' && c <= '9') v |= kDigit | kHexDigit;
      if ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')) v |= kHexDigit;
      if ((c >= 32 && c <= 126 && c != '"') || c == '\t') v |= kPlain;
      cls[c] = v;
    }
  }
};
constexpr TokenTable kTok;

inline uint8_t ClassOf(char c) { return kTok.cls[static_cast<unsigned char>(c)]; }

inline char LowerAscii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Reads the leading digits of an identifier token as a non-negative int; the
// rest of the token is put back.  PS_NO_MATCH when the token is not an
// identifier, starts with no digit, or the number overflows an int.
ParseStatus MatchInt(Scanner *s, int base, int *out) {
  MemSpan tok;
  TokenType type;
  ParseStatus st = ScannerGetToken(s, &tok, &type);
  if (st != PS_OK) return st;
  if (type != TOK_IDENTIFIER) return PS_NO_MATCH;
  const uint8_t digit_class = base == 16 ? kHexDigit : kDigit;
  long long value = 0;
  size_t i = 0;
  for (; i < tok.length && (ClassOf(tok.buf[i]) & digit_class); ++i) {
    char c = tok.buf[i];
    int d = (c <= '9') ? c - '0' : LowerAscii(c) - 'a' + 10;
    value = value * base + d;
    if (value > INT_MAX) return PS_NO_MATCH;
  }
  if (i == 0) return PS_NO_MATCH;
  s->cursor -= tok.length - i;
  if (out) *out = static_cast<int>(value);
  return PS_OK;
}

// Reads one token; on anything but PS_OK the cursor is unchanged.
inline ParseStatus NextToken(Scanner *s, TokenType *type, MemSpan *tok) {
  return ScannerGetToken(s, tok, type);
}

// True when a token read that returned PS_NEED_MORE means "wait for bytes"
// rather than "the input ends here".
inline bool WaitForMore(const Scanner *s) { return !s->whole_message_loaded; }

// Moves the cursor over a run of plain bytes.  Such a run holds only
// identifier, white-space and separator tokens, and the byte after it is a
// token boundary, so a token loop may skip it and resume there with the same
// result.
inline void SkipPlainRun(Scanner *s) {
  const char *buf = s->raw->buf;
  const size_t len = s->raw->length;
  size_t c = s->cursor;
  while (c < len && (ClassOf(buf[c]) & kPlain)) ++c;
  s->cursor = c;
}

// %S: a run of tokens up to white space or a line end (not included), or
// to the end of a whole message.
ParseStatus MatchNonWhitespace(Scanner *s, MemSpan *out) {
  const size_t start = s->cursor;
  const ParseStatus st = ScannerTakeWhile(
      s, [](TokenType type) { return type != TOK_WHITESPACE && type != TOK_CRLF; });
  const bool at_end = s->cursor >= s->raw->length && s->whole_message_loaded;
  if (st != PS_OK && !(st == PS_NEED_MORE && at_end)) return st;
  if (s->cursor == start) return PS_NO_MATCH;
  out->buf = s->raw->buf + start;
  out->length = s->cursor - start;
  return PS_OK;
}

// Reads the tokens up to and including the next line end; *line_end
// receives the position of that line end.  On a failed read the cursor goes
// back to start and the failure is returned.
ParseStatus ReadThroughLineEnd(Scanner *s, size_t start, size_t *line_end) {
  for (;;) {
    SkipPlainRun(s);
    const size_t before = s->cursor;
    MemSpan tok;
    TokenType type;
    ParseStatus st = NextToken(s, &type, &tok);
    if (st != PS_OK) {
      s->cursor = start;
      return st;
    }
    if (type == TOK_CRLF) {
      *line_end = before;
      return PS_OK;
    }
  }
}

// %L: everything up to (not including) the next line end.
ParseStatus MatchLine(Scanner *s, MemSpan *out) {
  const size_t start = s->cursor;
  size_t line_end = start;
  ParseStatus st = ReadThroughLineEnd(s, start, &line_end);
  if (st != PS_OK) return st;
  s->cursor = line_end;
  out->buf = s->raw->buf + start;
  out->length = s->cursor - start;
  return PS_OK;
}

// 1 when the line that starts at pos continues a folded value, 0 when it
// does not, -1 when that cannot be known yet.
inline int FoldedAt(const Scanner *s, size_t pos) {
  if (pos >= s->raw->length) return s->whole_message_loaded ? 0 : -1;
  return (ClassOf(s->raw->buf[pos]) & kSpace) ? 1 : 0;
}

// %R: a header value up to the line end, over folded continuation lines;
// trailing spaces, tabs, CR and LF trimmed.  The final line end stays.
ParseStatus MatchRawValue(Scanner *s, MemSpan *out) {
  const size_t start = s->cursor;
  size_t end = start;
  for (;;) {
    ParseStatus st = ReadThroughLineEnd(s, start, &end);
    if (st != PS_OK) return st;
    int folded = FoldedAt(s, s->cursor);
    if (folded < 0) {
      s->cursor = start;
      return PS_NEED_MORE;
    }
    if (folded == 0) {
      s->cursor = end;
      break;
    }
  }
  const char *buf = s->raw->buf;
  while (end > start) {
    char c = buf[end - 1];
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') break;
    --end;
  }
  out->buf = buf + start;
  out->length = end - start;
  return PS_OK;
}

// A space of the pattern: optional linear white space, also over a line end
// followed by white space.
ParseStatus MatchOptionalLws(Scanner *s) {
  for (;;) {
    const size_t before = s->cursor;
    MemSpan tok;
    TokenType type;
    ParseStatus st = NextToken(s, &type, &tok);
    if (st == PS_NEED_MORE && WaitForMore(s)) return PS_NEED_MORE;
    if (st != PS_OK) {
      s->cursor = before;
      return PS_OK;
    }
    if (type == TOK_WHITESPACE) continue;
    if (type == TOK_CRLF) {
      int folded = FoldedAt(s, s->cursor);
      if (folded < 0) return PS_NEED_MORE;
      if (folded == 1) continue;
    }
    s->cursor = before;
    return PS_OK;
  }
}

// One literal byte of the pattern.
inline ParseStatus MatchLiteral(Scanner *s, char c, bool ignore_case) {
  if (s->cursor >= s->raw->length) return PS_NEED_MORE;
  char b = s->raw->buf[s->cursor];
  if (ignore_case ? LowerAscii(b) != LowerAscii(c) : b != c) return PS_NO_MATCH;
  ++s->cursor;
  return PS_OK;
}

// One token that must be of the given type.
inline ParseStatus MatchTokenOfType(Scanner *s, TokenType want, MemSpan *out) {
  MemSpan tok;
  TokenType type;
  ParseStatus st = NextToken(s, &type, &tok);
  if (st != PS_OK) return st;
  if (type != want) return PS_NO_MATCH;
  if (out) *out = tok;
  return PS_OK;
}

}  // namespace

ParseStatus ScannerGetToken(Scanner *scanner, MemSpan *token, TokenType *type) {
  const char *buf = scanner->raw->buf;
  const size_t len = scanner->raw->length;
  size_t c = scanner->cursor;
  if (c >= len) return PS_NEED_MORE;
  const size_t start = c;
  const unsigned char ch = static_cast<unsigned char>(buf[c]);
  const uint8_t cls = kTok.cls[ch];
  TokenType t;
  if (cls & kTokenChar) {
    ++c;
    while (c < len && (ClassOf(buf[c]) & kTokenChar)) ++c;
    if (c == len && !scanner->whole_message_loaded) return PS_NEED_MORE;
    t = TOK_IDENTIFIER;
  } else if (cls & kSpace) {
    ++c;
    while (c < len && (ClassOf(buf[c]) & kSpace)) ++c;
    if (c == len && !scanner->whole_message_loaded) return PS_NEED_MORE;
    t = TOK_WHITESPACE;
  } else if (ch == '\n') {
    ++c;
    t = TOK_CRLF;
  } else if (ch == '\r') {
    if (c + 1 >= len) return PS_NEED_MORE;
    if (buf[c + 1] == '\n') {
      c += 2;
      t = TOK_CRLF;
    } else {
      ++c;
      t = TOK_CONTROL;
    }
  } else if (ch == '"') {
    ++c;
    for (;;) {
      if (c >= len) return PS_NEED_MORE;
      const unsigned char b = static_cast<unsigned char>(buf[c]);
      if (b == '"') {
        ++c;
        break;
      }
      if (b == '\\') {
        if (c + 1 >= len) return PS_NEED_MORE;
        c += 2;
        continue;
      }
      if ((b < 32 || b == 127) && b != '\t' && b != '\r' && b != '\n') return PS_FAILED;
      ++c;
    }
    t = TOK_QUOTED_STRING;
  } else if (cls & kSeparator) {
    ++c;
    t = TOK_SEPARATOR;
  } else if (cls & kControl) {
    ++c;
    t = TOK_CONTROL;
  } else {
    return PS_FAILED;  // bytes of 128 and above outside quotes
  }
  token->buf = buf + start;
  token->length = c - start;
  *type = t;
  scanner->cursor = c;
  return PS_OK;
}

ParseStatus ScannerMatchV(Scanner *s, const char *pattern, va_list args) {
  const size_t start = s->cursor;
  bool ignore_case = false;
  ParseStatus st = PS_OK;
  for (const char *p = pattern; *p != '\0' && st == PS_OK; ++p) {
    const char c = *p;
    if (c == ' ') {
      st = MatchOptionalLws(s);
      continue;
    }
    if (c == '\t') {
      st = MatchTokenOfType(s, TOK_WHITESPACE, nullptr);
      continue;
    }
    if (c != '%') {
      st = MatchLiteral(s, c, ignore_case);
      continue;
    }
    const char d = *++p;
    switch (d) {
      case '\0':
        --p;  // a lone "%" ends the pattern
        break;
      case 's':
        st = MatchTokenOfType(s, TOK_IDENTIFIER, va_arg(args, MemSpan *));
        break;
      case 'q':
        st = MatchTokenOfType(s, TOK_QUOTED_STRING, va_arg(args, MemSpan *));
        break;
      case 'S':
        st = MatchNonWhitespace(s, va_arg(args, MemSpan *));
        break;
      case 'U': {
        ParsedUri *uri = va_arg(args, ParsedUri *);
        MemSpan run;
        st = MatchNonWhitespace(s, &run);
        if (st == PS_OK && ParseUriNoLookup(run.buf, run.length, uri) != URI_PARSE_OK)
          st = PS_NO_MATCH;
        break;
      }
      case 'L':
        st = MatchLine(s, va_arg(args, MemSpan *));
        break;
      case 'R':
        st = MatchRawValue(s, va_arg(args, MemSpan *));
        break;
      case 'd':
        st = MatchInt(s, 10, va_arg(args, int *));
        break;
      case 'x':
        st = MatchInt(s, 16, va_arg(args, int *));
        break;
      case 'P':
        *va_arg(args, int *) = static_cast<int>(s->cursor);
        break;
      case 'c':
        st = MatchTokenOfType(s, TOK_CRLF, nullptr);
        break;
      case 'w': {
        const size_t before = s->cursor;
        MemSpan tok;
        TokenType type;
        ParseStatus t = NextToken(s, &type, &tok);
        if (t == PS_NEED_MORE && WaitForMore(s)) {
          st = PS_NEED_MORE;
        } else if (t != PS_OK || type != TOK_WHITESPACE) {
          s->cursor = before;
        }
        break;
      }
      case '0':
        st = s->cursor == s->raw->length ? PS_OK : PS_NO_MATCH;
        break;
      case 'i':
        ignore_case = true;
        break;
      case 'n':
        ignore_case = false;
        break;
      case '%':
      case ' ':
        st = MatchLiteral(s, d, ignore_case);
        break;
      default:
        break;  // unknown directives are ignored
    }
  }
  if (st != PS_OK) s->cursor = start;
  return st;
}

ParseStatus ScannerMatch(Scanner *scanner, const char *pattern, ...) {
  va_list args;
  va_start(args, pattern);
  ParseStatus st = ScannerMatchV(scanner, pattern, args);
  va_end(args);
  return st;
}

ParseStatus HttpMatchString(const char *text, size_t length, const char *pattern, ...) {
  MemBuffer wrap;
  wrap.buf = const_cast<char *>(text);  // the scanner only reads
  wrap.length = length;
  wrap.capacity = length;
  wrap.size_inc = 0;
  Scanner scanner;
  scanner.raw = &wrap;
  scanner.cursor = 0;
  scanner.whole_message_loaded = 1;
  va_list args;
  va_start(args, pattern);
  ParseStatus st = ScannerMatchV(&scanner, pattern, args);
  va_end(args);
  return st;
}

// ydom_chars.h - XML 1.0 character classes used by the parser and the name
// test of the DOM.
#ifndef KORVANE_YDOM_CHARS_H
#define KORVANE_YDOM_CHARS_H

#include <cstddef>
#include <cstdint>

namespace ydom {

// Per-byte classes of the ASCII range (index 0..255; bytes of 0x80 and
// above have no class bit set).
enum : uint8_t {
  kCharNameStart = 1,  // name-start character
  kCharName = 2,       // name character (name-start included)
  kCharXml = 4,        // XML character
  kCharSpace = 8,      // one of "\n\t\r "
  kCharPlain = 16,     // XML character copied as is in text: not '&', '<'
};
extern const uint8_t kByteClass[256];

// 1 when the code point is an XML character (the Char production).
inline bool IsXmlChar(int64_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
         (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

// Name-start character: a Letter of XML 1.0 Appendix B, '_' or ':'.
// Looked up by binary search over a sorted table of inclusive ranges.
bool IsNameStartChar(int64_t c);

// Name character: a name-start character, or a Digit, CombiningChar or
// Extender of Appendix B, '.' or '-'.
bool IsNameChar(int64_t c);

inline bool IsSpaceByte(unsigned char b) { return kByteClass[b] & kCharSpace; }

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
    if (c == 0xE0 && p[1] < 0xA0) return 0;                   // overlong
    if (c == 0xED && p[1] >= 0xA0) return 0;                  // surrogate
    if (c == 0xEF && p[1] == 0xBF && p[2] >= 0xBE) return 0;  // FFFE, FFFF
    return 3;
  }
  if (c < 0xF5) {
    if (end - p < 4 || (p[1] & 0xC0) != 0x80 || (p[2] & 0xC0) != 0x80 || (p[3] & 0xC0) != 0x80)
      return 0;
    if (c == 0xF0 && p[1] < 0x90) return 0;   // overlong
    if (c == 0xF4 && p[1] >= 0x90) return 0;  // beyond 10FFFF
    return 4;
  }
  return 0;
}

// The character of the reference at p (at '&'): "&quot;", "&lt;",
// "&gt;", "&apos;" or "&amp;" in any letter case, or a decimal ("&#65;")
// or hexadecimal ("&#x41;") character reference ending in ';' whose value
// is an XML character (the digits may be many; the value is clamped so
// that it cannot overflow).  Its value and length; false when p holds no
// such reference.  Reads no further than the first byte that cannot
// belong to the reference, so never past the NUL after a text.
bool ReadReference(const char *p, uint32_t *value, size_t *len);

}  // namespace ydom

#endif  // KORVANE_YDOM_CHARS_H

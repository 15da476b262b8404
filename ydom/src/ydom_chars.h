// ydom_chars.h - XML 1.0 character classes used by the parser and the name
// test of the DOM.
#ifndef KORVANE_YDOM_CHARS_H
#define KORVANE_YDOM_CHARS_H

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

}  // namespace ydom

#endif  // KORVANE_YDOM_CHARS_H

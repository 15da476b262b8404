// strintmap.cc - lookups in constant name tables.
#include "genlib/net/http/strintmap.h"

#include <cstring>

namespace {

// Changes only a to z, independent of the locale; other bytes pass through.
inline unsigned char UpperAscii(unsigned char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 'a' + 'A') : c;
}

// Three-way comparison of the span with a NUL-terminated name; a proper
// prefix sorts first.
int CompareSpanToName(const MemSpan *span, const char *name, int case_sensitive) {
  // Unsigned bytes make values from 0x80 up sort after ASCII.
  const unsigned char *a = reinterpret_cast<const unsigned char *>(span->buf);
  const unsigned char *b = reinterpret_cast<const unsigned char *>(name);
  size_t i = 0;
  for (; i < span->length; ++i) {
    // The name ended first, so the longer span sorts after it; this also stops reads beyond the
    // NUL.
    if (b[i] == '\0') return 1;
    unsigned char x = case_sensitive ? a[i] : UpperAscii(a[i]);
    unsigned char y = case_sensitive ? b[i] : UpperAscii(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  // The span is used up: "GE" against "GET" gives -1.
  return b[i] == '\0' ? 0 : -1;
}

}  // namespace

// Binary search, so rows must be sorted in the comparison's order; returns the row index, not the
// id.
int MapStringToInt(const MemSpan *span, const StrIntMap *table, int rows, int case_sensitive) {
  int lo = 0;
  int hi = rows - 1;
  while (lo <= hi) {
    int mid = lo + (hi - lo) / 2;
    int cmp = CompareSpanToName(span, table[mid].name, case_sensitive);
    if (cmp == 0) return mid;
    if (cmp < 0)
      hi = mid - 1;
    else
      lo = mid + 1;
  }
  return -1;
}

// Scans linearly because the rows are not assumed to be ordered by id; the first match wins.
int MapIntToIndex(int id, const StrIntMap *table, int rows) {
  for (int i = 0; i < rows; ++i)
    if (table[i].id == id) return i;
  return -1;
}

// strintmap.h - constant tables that map names to integer ids.
#ifndef KORVANE_GENLIB_NET_HTTP_STRINTMAP_H
#define KORVANE_GENLIB_NET_HTTP_STRINTMAP_H

#include "genlib/net/membuffer.h"

// One row of a name table.  Tables searched by name are sorted by name in
// ASCII order (upper case for the case-insensitive ones).
struct StrIntMap {
  const char *name;
  int id;
};

// Binary search of the sorted table for the whole span (case-sensitive when
// case_sensitive is non-zero, else ignoring ASCII case).  Returns the row
// index (not the id), or -1.
int MapStringToInt(const MemSpan *span, const StrIntMap *table, int rows, int case_sensitive);

// Index of the first row whose id is id (linear from the top), or -1.
int MapIntToIndex(int id, const StrIntMap *table, int rows);

#endif  // KORVANE_GENLIB_NET_HTTP_STRINTMAP_H

// upnp_string.h - the record behind the public UpnpString.
//
// Applications see UpnpString only through the UpnpString_ functions of
// upnp.h; library code may read the fields directly.
#ifndef KORVANE_SDK_UPNP_STRING_H
#define KORVANE_SDK_UPNP_STRING_H

#include <cstddef>

#include "upnp.h"

// A counted, heap-owned text.  Invariant of a valid object: string is a
// malloc'ed NUL-terminated block, never null, and string[length] is its
// terminating NUL.
struct UpnpString {
  size_t length;  // characters before the terminating NUL
  char *string;   // owned text
};

#endif  // KORVANE_SDK_UPNP_STRING_H

// korvane_version.h - the library's own version text.
#ifndef KORVANE_API_KORVANE_VERSION_H
#define KORVANE_API_KORVANE_VERSION_H

namespace korvane {

// The library version, "major.minor.patch" (for instance "1.6.17"); it is the
// version that product texts and the package files carry.
const char *LibraryVersion();

}  // namespace korvane

#endif  // KORVANE_API_KORVANE_VERSION_H

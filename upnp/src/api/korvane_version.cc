/*
 * Hands out KORVANE_VERSION_STRING as it stood when this code was compiled.
 */
#include "api/korvane_version.h"

namespace korvane {

const char *LibraryVersion() { return KORVANE_VERSION_STRING; }

}  // namespace korvane

// web_vdir.h - the list of virtual directories.
//
// The list is changed under the configuration lock held exclusively and
// matched under a shared hold (web_config.h), so it may change while
// requests are served.
#ifndef KORVANE_GENLIB_NET_HTTP_WEB_VDIR_H
#define KORVANE_GENLIB_NET_HTTP_WEB_VDIR_H

#include "genlib/net/http/web_config.h"

// One virtual directory: a name beginning with "/" (at most 255 characters,
// NUL-terminated) and the next node.  New names are added at the tail.
struct VirtualDirList {
  char dirName[256];
  VirtualDirList *next;
};

// Head of the list (null when empty).
extern VirtualDirList *pVirtualDirList GUARDED_BY(WebConfigMutex());

// Adds name (a leading "/" is prepended when missing).  UPNP_E_INVALID_PARAM
// for a null or empty name or one too long (more than 255 characters with the
// "/"); UPNP_E_SUCCESS when the name is already listed (exact comparison) or
// was appended; UPNP_E_OUTOF_MEMORY.
int VirtualDirAdd(const char *name);

// Removes the first node whose stored name equals name exactly.
// UPNP_E_INVALID_PARAM for a null name, an empty list or no such node.
int VirtualDirRemove(const char *name);

// Frees every node.
void VirtualDirRemoveAll();

// 1 when path lies in a virtual directory: a name ending in "/" matches any
// path beginning with it; another name matches when the path begins with it
// and the next character is "/", NUL or "?".  Else 0.
int VirtualDirMatch(const char *path);

#endif  // KORVANE_GENLIB_NET_HTTP_WEB_VDIR_H

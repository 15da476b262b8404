// web_vdir.cc - virtual-directory list.
#include "genlib/net/http/web_vdir.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "genlib/net/http/web_config.h"
#include "upnp.h"

VirtualDirList *pVirtualDirList = nullptr;

int VirtualDirAdd(const char *name) {
  if (name == nullptr || name[0] == '\0') return UPNP_E_INVALID_PARAM;
  char stored[256];
  const size_t len = strlen(name);
  if (name[0] == '/') {
    // The array holds 256 bytes: 255 characters and the NUL, or 254 when the "/" is added below.
    if (len > 255) return UPNP_E_INVALID_PARAM;
    memcpy(stored, name, len + 1);
  } else {
    if (len > 254) return UPNP_E_INVALID_PARAM;
    stored[0] = '/';
    memcpy(stored + 1, name, len + 1);
  }
  WriterLock lock(WebConfigMutex());
  // The link a new node goes into; it starts at the head, so an empty list needs no special case.
  VirtualDirList **tail = &pVirtualDirList;
  for (VirtualDirList *node = pVirtualDirList; node != nullptr; node = node->next) {
    if (strcmp(node->dirName, stored) == 0) return UPNP_E_SUCCESS;
    tail = &node->next;
  }
  auto *node = new (std::nothrow) VirtualDirList;
  if (node == nullptr) return UPNP_E_OUTOF_MEMORY;
  memcpy(node->dirName, stored, sizeof(stored));
  node->next = nullptr;
  *tail = node;
  return UPNP_E_SUCCESS;
}

// The name is compared as given, without adding a "/": a directory added as "docs" is stored as
// "/docs" and must be named so here.
int VirtualDirRemove(const char *name) {
  if (name == nullptr) return UPNP_E_INVALID_PARAM;
  WriterLock lock(WebConfigMutex());
  if (pVirtualDirList == nullptr) return UPNP_E_INVALID_PARAM;
  for (VirtualDirList **link = &pVirtualDirList; *link != nullptr; link = &(*link)->next) {
    if (strcmp((*link)->dirName, name) == 0) {
      VirtualDirList *gone = *link;
      *link = gone->next;
      delete gone;
      return UPNP_E_SUCCESS;
    }
  }
  return UPNP_E_INVALID_PARAM;
}

void VirtualDirRemoveAll() {
  VirtualDirList *node;
  {
    WriterLock lock(WebConfigMutex());
    node = pVirtualDirList;
    pVirtualDirList = nullptr;
  }
  // Freed without the lock: the list was detached under the exclusive hold, so no reader can still
  // be on these nodes.
  while (node != nullptr) {
    VirtualDirList *next = node->next;
    delete node;
    node = next;
  }
}

// For example, "/docs" takes in "/docs/a" and "/docs?x" but not "/docsold", while "/docs/" does
// not take in "/docs".
int VirtualDirMatch(const char *path) {
  if (path == nullptr) return 0;
  ReaderLock lock(WebConfigMutex());
  for (const VirtualDirList *node = pVirtualDirList; node != nullptr; node = node->next) {
    const size_t n = strlen(node->dirName);
    if (n == 0 || strncmp(node->dirName, path, n) != 0) continue;
    if (node->dirName[n - 1] == '/') return 1;
    // The path has at least n characters here, as strncmp found them equal, so path[n] is at worst
    // the NUL.
    const char next = path[n];
    if (next == '/' || next == '\0' || next == '?') return 1;
  }
  return 0;
}

// web_alias.h - the one in-memory document published under a URL path.
//
// The global alias and every copy of it share one heap counter; the name
// and the document bytes are freed when the last holder releases them, so a
// response still sending an old document keeps it alive after the alias was
// replaced or removed.  The counter and the global are guarded by one mutex,
// held only while a copy is taken or released.
#ifndef KORVANE_GENLIB_NET_HTTP_WEB_ALIAS_H
#define KORVANE_GENLIB_NET_HTTP_WEB_ALIAS_H

#include <cstddef>
#include <cstdint>

#include "genlib/net/membuffer.h"

// A document served from memory under one URL path (the device description).
// Copies share the document through ref_count; the last release frees it.
struct WebAlias {
  MemBuffer name;         // URL path, always beginning with "/"
  MemBuffer doc;          // the document bytes (owned through ref_count)
  int64_t last_modified;  // seconds since 1970
  int *ref_count;         // shared by the global and every copy; null when empty
};

// Empties the global alias (without releasing anything).
void WebAliasReset();

// Releases the global alias's reference and empties it, under the mutex.
void WebAliasClear();

// Releases the current alias and installs a new one: name is path with "/"
// prepended when missing, doc adopts the malloc'ed block of length bytes
// without copying (on success only).  A null path only removes the alias (and
// frees doc_block, if any).  UPNP_E_SUCCESS or UPNP_E_OUTOF_MEMORY (the block
// then still belongs to the caller).
int WebServerSetAlias(const char *path, char *doc_block, size_t length, int64_t last_modified);

// Copies the global alias into *copy and counts the new reference, under the
// mutex.  Returns 1 when an alias is installed (copy->doc holds bytes), else
// 0 with *copy empty.
int WebAliasGrab(WebAlias *copy);

// Drops copy's reference (freeing name, document and counter at the last)
// and empties *copy.  An empty copy is ignored.
void WebAliasRelease(WebAlias *copy);

// 1 when alias holds a document.
int WebAliasIsValid(const WebAlias *alias);

#endif  // KORVANE_GENLIB_NET_HTTP_WEB_ALIAS_H

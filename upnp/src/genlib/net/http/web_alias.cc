// web_alias.cc - reference-counted alias document.
#include "genlib/net/http/web_alias.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "mutex_guard.h"
#include "upnp.h"

namespace {

// Guards the published document and the reference counts of its copies.
// Constant-initialised: usable at any time.
Mutex g_alias_mutex;

// A null ref_count is the empty state: ReleaseLocked then skips the counter, and WebAliasGrab
// returns 0 until a document is installed.
WebAlias g_alias GUARDED_BY(g_alias_mutex) = {{nullptr, 0, 0, 5}, {nullptr, 0, 0, 5}, 0, nullptr};

// Overwrites the fields and frees nothing, so a reference still held here has to be dropped first.
void EmptyAlias(WebAlias *alias) {
  MemBufferInit(&alias->name);
  MemBufferInit(&alias->doc);
  alias->last_modified = 0;
  alias->ref_count = nullptr;
}

// Drops one reference.
void ReleaseLocked(WebAlias *alias) REQUIRES(g_alias_mutex) {
  if (alias->ref_count != nullptr) {
    // With the global and one grabbed copy the count is 2. Replacing the alias takes it to 1 and
    // frees nothing; releasing the copy takes it to 0 and frees both buffers and the counter.
    if (--*alias->ref_count == 0) {
      MemBufferDestroy(&alias->name);
      MemBufferDestroy(&alias->doc);
      delete alias->ref_count;
    }
  }
  EmptyAlias(alias);
}

}  // namespace

void WebAliasReset() {
  MutexLock lock(g_alias_mutex);
  EmptyAlias(&g_alias);
}

void WebAliasClear() {
  MutexLock lock(g_alias_mutex);
  ReleaseLocked(&g_alias);
}

int WebServerSetAlias(const char *path, char *doc_block, size_t length, int64_t last_modified) {
  if (path == nullptr) {
    WebAliasClear();
    free(doc_block);
    return UPNP_E_SUCCESS;
  }
  WebAlias fresh;
  EmptyAlias(&fresh);
  if (path[0] != '/' && MemBufferAppendStr(&fresh.name, "/") != UPNP_E_SUCCESS) {
    return UPNP_E_OUTOF_MEMORY;
  }
  if (MemBufferAppendStr(&fresh.name, path) != UPNP_E_SUCCESS) {
    MemBufferDestroy(&fresh.name);
    return UPNP_E_OUTOF_MEMORY;
  }
  fresh.ref_count = new (std::nothrow) int(1);
  if (fresh.ref_count == nullptr) {
    MemBufferDestroy(&fresh.name);
    return UPNP_E_OUTOF_MEMORY;
  }
  // The block is adopted only after the last step that can fail, so the error returns above leave
  // it with the caller.
  MemBufferAttach(&fresh.doc, doc_block, length);
  fresh.last_modified = last_modified;

  MutexLock lock(g_alias_mutex);
  ReleaseLocked(&g_alias);
  // No release of fresh follows, so its count of 1 becomes the global's own reference.
  g_alias = fresh;
  return UPNP_E_SUCCESS;
}

int WebAliasGrab(WebAlias *copy) {
  MutexLock lock(g_alias_mutex);
  if (!WebAliasIsValid(&g_alias)) {
    EmptyAlias(copy);
    return 0;
  }
  *copy = g_alias;
  // Counted under the same lock hold as the copy; otherwise a setter could free the buffers in
  // between.
  ++*copy->ref_count;
  return 1;
}

void WebAliasRelease(WebAlias *copy) {
  if (copy->ref_count == nullptr) {
    EmptyAlias(copy);
    return;
  }
  MutexLock lock(g_alias_mutex);
  ReleaseLocked(copy);
}

int WebAliasIsValid(const WebAlias *alias) {
  return alias->ref_count != nullptr && alias->doc.buf != nullptr && alias->doc.length > 0 ? 1 : 0;
}

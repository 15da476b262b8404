// web_alias.cc - reference-counted alias document.
#include "genlib/net/http/web_alias.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "upnp.h"

namespace {

std::mutex &AliasMutex() {
  static std::mutex mutex;
  return mutex;
}

WebAlias g_alias = {{nullptr, 0, 0, 5}, {nullptr, 0, 0, 5}, 0, nullptr};

void EmptyAlias(WebAlias *alias) {
  MemBufferInit(&alias->name);
  MemBufferInit(&alias->doc);
  alias->last_modified = 0;
  alias->ref_count = nullptr;
}

// Drops one reference; caller holds the mutex.
void ReleaseLocked(WebAlias *alias) {
  if (alias->ref_count != nullptr) {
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
  std::lock_guard<std::mutex> lock(AliasMutex());
  EmptyAlias(&g_alias);
}

void WebAliasClear() {
  std::lock_guard<std::mutex> lock(AliasMutex());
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
  MemBufferAttach(&fresh.doc, doc_block, length);
  fresh.last_modified = last_modified;

  std::lock_guard<std::mutex> lock(AliasMutex());
  ReleaseLocked(&g_alias);
  g_alias = fresh;
  return UPNP_E_SUCCESS;
}

int WebAliasGrab(WebAlias *copy) {
  std::lock_guard<std::mutex> lock(AliasMutex());
  if (!WebAliasIsValid(&g_alias)) {
    EmptyAlias(copy);
    return 0;
  }
  *copy = g_alias;
  ++*copy->ref_count;
  return 1;
}

void WebAliasRelease(WebAlias *copy) {
  if (copy->ref_count == nullptr) {
    EmptyAlias(copy);
    return;
  }
  std::lock_guard<std::mutex> lock(AliasMutex());
  ReleaseLocked(copy);
}

int WebAliasIsValid(const WebAlias *alias) {
  return alias->ref_count != nullptr && alias->doc.buf != nullptr && alias->doc.length > 0 ? 1 : 0;
}

// service_table_find.cc - lookups of a service by id or by request path.
#include <cstring>

#include "genlib/net/uri/uri.h"
#include "genlib/service_table/service_table.h"

ServiceInfo *ServiceTableFindById(ServiceTable *table, const char *serviceId, const char *UDN) {
  if (table == nullptr || serviceId == nullptr || UDN == nullptr) return nullptr;
  for (ServiceInfo *s = table->serviceList; s != nullptr; s = s->next) {
    if (s->serviceId != nullptr && s->UDN != nullptr && std::strcmp(s->serviceId, serviceId) == 0 &&
        std::strcmp(s->UDN, UDN) == 0)
      return s;
  }
  return nullptr;
}

namespace {

// Which URL of a service a path lookup compares.
enum class UrlField { kEvent, kControl };

// Only path and query are compared, so neither URL has its host looked up:
// path comes from a received request, and a lookup here would let the peer
// choose a name and hold the caller (and the handle lock it holds) for the
// resolver's time-out.
ServiceInfo *FindByPath(ServiceTable *table, const char *path, UrlField field) {
  if (table == nullptr || path == nullptr) return nullptr;
  ParsedUri wanted;
  if (ParseUriNoLookup(path, std::strlen(path), &wanted) != URI_PARSE_OK) return nullptr;
  for (ServiceInfo *s = table->serviceList; s != nullptr; s = s->next) {
    const char *url = field == UrlField::kEvent ? s->eventURL : s->controlURL;
    if (url == nullptr) continue;
    ParsedUri own;
    if (ParseUriNoLookup(url, std::strlen(url), &own) != URI_PARSE_OK) continue;
    if (own.path_query.length == wanted.path_query.length &&
        (own.path_query.length == 0 ||
         std::memcmp(own.path_query.buf, wanted.path_query.buf, own.path_query.length) == 0))
      return s;
  }
  return nullptr;
}

}  // namespace

ServiceInfo *ServiceTableFindByEventPath(ServiceTable *table, const char *path) {
  return FindByPath(table, path, UrlField::kEvent);
}

ServiceInfo *ServiceTableFindByControlPath(ServiceTable *table, const char *path) {
  return FindByPath(table, path, UrlField::kControl);
}

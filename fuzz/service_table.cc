// Builds the service table from arbitrary description documents, as a
// registration by URL reads them from the network, then looks services up
// by id and by path (the input's last line is the path) and frees it all.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "genlib/service_table/service_table.h"
#include "ydom.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string input(reinterpret_cast<const char *>(data), size);
  const size_t split = input.rfind('\n');
  const std::string xml = input.substr(0, split == std::string::npos ? input.size() : split);
  const std::string path = split == std::string::npos ? "/" : input.substr(split + 1);
  YDOM_Document *doc = ydomParseBuffer(xml.c_str());
  if (doc == nullptr) return 0;
  ServiceTable table;
  memset(&table, 0, sizeof table);
  ServiceTableBuild(&doc->n, &table, "http://127.0.0.1:49152/desc.xml");
  ydomDocument_free(doc);
  for (ServiceInfo *s = table.serviceList; s != nullptr; s = s->next)
    if (ServiceTableFindById(&table, s->serviceId, s->UDN) == nullptr) __builtin_trap();
  ServiceTableFindByEventPath(&table, path.c_str());
  ServiceTableFindByControlPath(&table, path.c_str());
  ServiceTableFree(&table);
  return 0;
}

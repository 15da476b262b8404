// gena_property_set.cc - the texts of an event: the property set body and
// the NOTIFY header block, built once per event and shared by every
// subscriber's copy.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "api/upnpdebug.h"
#include "gena/gena_device.h"

namespace {

constexpr char kOpen[] = "<e:propertyset xmlns:e=\"urn:schemas-upnp-org:event-1-0\">\n";
constexpr char kClose[] = "</e:propertyset>\n\n";
constexpr char kPropertyOpen[] = "<e:property>\n";
constexpr char kPropertyClose[] = "</e:property>\n";

constexpr char kContentType[] = "CONTENT-TYPE: text/xml; charset=\"utf-8\"\r\n";
constexpr char kContentLength[] = "CONTENT-LENGTH: ";
constexpr char kLineEnd[] = "\r\n";
constexpr char kNt[] = "NT: upnp:event\r\n";
constexpr char kNts[] = "NTS: upnp:propchange\r\n";

void Append(char **cursor, const char *text, size_t length) {
  std::memcpy(*cursor, text, length);
  *cursor += length;
}

}  // namespace

int GenaBuildPropertySet(const char **names, const char **values, int count, DOMString *out) {
  *out = nullptr;
  size_t size = sizeof kOpen - 1 + sizeof kClose - 1 + 1;
  for (int i = 0; i < count; ++i) {
    const char *name = names[i] != nullptr ? names[i] : "";
    const char *value = values[i] != nullptr ? values[i] : "";
    size += sizeof kPropertyOpen - 1 + sizeof kPropertyClose - 1 + std::strlen("<></>\n") +
            std::strlen(value) + 2 * std::strlen(name);
  }
  char *text = static_cast<char *>(std::calloc(size, 1));
  if (text == nullptr) return UPNP_E_OUTOF_MEMORY;
  char *cursor = text;
  Append(&cursor, kOpen, sizeof kOpen - 1);
  for (int i = 0; i < count; ++i) {
    const char *name = names[i] != nullptr ? names[i] : "";
    const char *value = values[i] != nullptr ? values[i] : "";
    const size_t name_length = std::strlen(name);
    Append(&cursor, kPropertyOpen, sizeof kPropertyOpen - 1);
    Append(&cursor, "<", 1);
    Append(&cursor, name, name_length);
    Append(&cursor, ">", 1);
    Append(&cursor, value, std::strlen(value));
    Append(&cursor, "</", 2);
    Append(&cursor, name, name_length);
    Append(&cursor, ">\n", 2);
    Append(&cursor, kPropertyClose, sizeof kPropertyClose - 1);
  }
  Append(&cursor, kClose, sizeof kClose - 1);
  *out = ydomCloneDOMString(text);
  std::free(text);
  return *out != nullptr ? 0 : UPNP_E_OUTOF_MEMORY;
}

char *AllocGenaHeaders(const char *propertySet) {
  const size_t size = sizeof kContentType - 1 + sizeof kContentLength - 1 + sizeof kLineEnd - 1 +
                      sizeof kNt - 1 + sizeof kNts - 1 + 21;
  char *headers = static_cast<char *>(std::malloc(size));
  if (headers != nullptr) {
    const int n = std::snprintf(headers, size, "%s%s%lu%s%s%s", kContentType, kContentLength,
                                static_cast<unsigned long>(std::strlen(propertySet) + 2), kLineEnd,
                                kNt, kNts);
    if (n > 0 && static_cast<size_t>(n) < size) return headers;
    std::free(headers);
  }
  UPNP_LOG(LOG_ALL, MOD_GENA, "AllocGenaHeaders(): Error UPNP_E_OUTOF_MEMORY\n");
  return nullptr;
}

// http_product.cc - the product text of the SERVER and USER-AGENT headers.
#include <cstdio>
#include <cstring>
#include <string>

#include "api/korvane_version.h"
#include "genlib/net/http/httpreadwrite.h"
#include "platform/platform.h"

namespace {

// The text is built once: the operating system's version does not change
// while the library runs.
std::string BuildProductText() {
  PlatformOsVersion version;
  if (PlatformGetOsVersion(&version) != 1) return std::string();
  char text[kHttpLineSize];
  int n = snprintf(text, sizeof text, "%d.%d.%d %d/%s, UPnP/1.0, Korvane/%s\r\n", version.major,
                   version.minor, version.build, version.platform_id, version.service_pack,
                   korvane::LibraryVersion());
  if (n < 0) return std::string();
  return std::string(text, static_cast<size_t>(n) < sizeof text ? static_cast<size_t>(n)
                                                                : sizeof text - 1);
}

}  // namespace

void HttpProductString(char *out, size_t size) {
  if (out == nullptr || size == 0) return;
  static const std::string product = BuildProductText();
  size_t n = product.size() < size - 1 ? product.size() : size - 1;
  memcpy(out, product.data(), n);
  out[n] = '\0';
}

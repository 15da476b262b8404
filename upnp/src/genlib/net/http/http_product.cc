// http_product.cc - the product text of the SERVER and USER-AGENT headers.
#include <cstdio>
#include <cstring>

#include "api/korvane_version.h"
#include "genlib/net/http/httpreadwrite.h"
#include "platform/platform.h"

namespace {

// The product text and its length, held without heap memory so that the
// composers, which run inside exported calls, cannot throw.
struct ProductText {
  char text[kHttpLineSize];
  size_t length;
};

// The text is built once: the operating system's version does not change
// while the library runs.
ProductText BuildProductText() {
  ProductText product;
  product.text[0] = '\0';
  product.length = 0;
  PlatformOsVersion version;
  if (PlatformGetOsVersion(&version) != 1) return product;
  const int n =
      snprintf(product.text, sizeof product.text, "%d.%d.%d %d/%s, UPnP/1.0, Korvane/%s\r\n",
               version.major, version.minor, version.build, version.platform_id,
               version.service_pack, korvane::LibraryVersion());
  if (n < 0) {
    product.text[0] = '\0';
    return product;
  }
  product.length = static_cast<size_t>(n) < sizeof product.text ? static_cast<size_t>(n)
                                                                : sizeof product.text - 1;
  return product;
}

}  // namespace

void HttpProductString(char *out, size_t size) {
  if (out == nullptr || size == 0) return;
  static const ProductText product = BuildProductText();
  size_t n = product.length < size - 1 ? product.length : size - 1;
  memcpy(out, product.text, n);
  out[n] = '\0';
}

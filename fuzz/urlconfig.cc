// Fuzz target: a description document from the network pointed at this
// host's web server (URLBase rewriting, alias and description URL) and
// published under its alias.  Host names resolve through a stub, so nothing
// is looked up.
//
// Input layout: the alias name (a description file name or URL) up to the
// first newline, then the document.
#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "genlib/net/http/web_alias.h"
#include "parser_outcome.h"
#include "upnp.h"
#include "urlconfig/urlconfig.h"
#include "ydom.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  UriSetHostResolver(FuzzResolver);
  WebAliasReset();
  return 0;
}

namespace {

constexpr char kAddressText[] = "192.168.1.5:49152";

// The text of the first URLBase element, or null.
const char *UrlBaseText(YDOM_Document *doc) {
  YDOM_NodeList *list = ydomDocument_getElementsByTagName(doc, "URLBase");
  const char *v = ydomNode_getNodeValue(ydomNode_getFirstChild(ydomNodeList_item(list, 0)));
  ydomNodeList_free(list);
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string input(reinterpret_cast<const char *>(data), size);
  const size_t split = input.find('\n');
  const std::string name = input.substr(0, split == std::string::npos ? 0 : split);
  const std::string xml = split == std::string::npos ? input : input.substr(split + 1);

  char alias[kDescUrlSize];
  if (DescFileName(name.c_str(), alias) != UPNP_E_SUCCESS) std::strcpy(alias, "description.xml");
  if (std::strlen(alias) >= kDescUrlSize) abort();

  YDOM_Document *doc = nullptr;
  if (ydomParseBufferEx(xml.c_str(), &doc) != YDOM_SUCCESS) return 0;

  char *root = nullptr;
  if (ConfigureDescriptionDoc(doc, kAddressText, &root) == UPNP_E_SUCCESS) {
    // The URLBase now names this host and ends with "/".
    const char *base = UrlBaseText(doc);
    if (base == nullptr || std::strstr(base, "://192.168.1.5:49152") == nullptr ||
        base[std::strlen(base) - 1] != '/')
      abort();
    char *path = nullptr;
    if (CalcAlias(alias, root, &path) == UPNP_E_SUCCESS) {
      char url[kDescUrlSize];
      if (CalcDescURL(kAddressText, path, url) == UPNP_E_SUCCESS &&
          std::strlen(url) >= kDescUrlSize)
        abort();
      std::free(path);
    }
    std::free(root);
  } else if (root != nullptr) {
    abort();
  }

  // The whole publication, on a fresh parse of the same text.
  ydomDocument_free(doc);
  doc = nullptr;
  if (ydomParseBufferEx(xml.c_str(), &doc) != YDOM_SUCCESS) abort();
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(49152);
  inet_pton(AF_INET, "192.168.1.5", &address.sin_addr);
  char url[kDescUrlSize] = "";
  ConfigureUrlBase(doc, reinterpret_cast<sockaddr *>(&address), alias, 0, url);
  WebAliasClear();
  ydomDocument_free(doc);
  return 0;
}

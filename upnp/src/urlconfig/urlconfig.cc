// urlconfig.cc - URLBase rewriting, alias names and publication of a
// description document on the library's web server.
#include "urlconfig/urlconfig.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "api/upnpdebug.h"
#include "genlib/net/http/web_alias.h"
#include "genlib/net/uri/uri.h"
#include "upnp.h"

namespace {

// A malloc'ed copy of text, or null when memory runs out.
char *HeapCopy(const std::string &text) {
  // The copy comes from malloc because callers release it with std::free; the extra byte carries
  // the NUL from c_str().
  char *copy = static_cast<char *>(std::malloc(text.size() + 1));
  if (copy != nullptr) std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

// Adds a new URLBase element holding "http://" + addressText + "/" as the
// last child of the root element.
int AddUrlBase(YDOM_Document *doc, const char *addressText, std::string *root) {
  YDOM_Element *element = nullptr;
  if (ydomDocument_createElementEx(doc, "URLBase", &element) != YDOM_SUCCESS)
    return UPNP_E_OUTOF_MEMORY;
  const std::string url = std::string("http://") + addressText + "/";
  // A document accepts only elements as children and the parser skips comments and processing
  // instructions, so the first child is the root element.
  YDOM_Node *rootElement = ydomNode_getFirstChild(&doc->n);
  if (rootElement == nullptr || ydomNode_appendChild(rootElement, &element->n) != YDOM_SUCCESS) {
    // The element is not in the tree yet, so it is freed directly. Once it has been appended, the
    // failure paths below must go through ydomNode_removeChild instead.
    ydomElement_free(element);
    return UPNP_E_INVALID_DESC;
  }
  YDOM_Node *text = nullptr;
  if (ydomDocument_createTextNodeEx(doc, url.c_str(), &text) != YDOM_SUCCESS) {
    // With a null third argument ydomNode_removeChild frees the element as well as unlinking it,
    // which takes the half-built URLBase out of the document again.
    ydomNode_removeChild(rootElement, &element->n, nullptr);
    return UPNP_E_OUTOF_MEMORY;
  }
  if (ydomNode_appendChild(&element->n, text) != YDOM_SUCCESS) {
    // The text node was not linked, so removing the element would not release it.
    ydomNode_free(text);
    ydomNode_removeChild(rootElement, &element->n, nullptr);
    return UPNP_E_INTERNAL_ERROR;
  }
  *root = "/";
  return UPNP_E_SUCCESS;
}

// Rewrites the text of an existing URLBase element.
int RewriteUrlBase(YDOM_Node *element, const char *addressText, std::string *root) {
  // Only the first child is read and replaced; any further children of the element stay as they
  // are.
  YDOM_Node *text = ydomNode_getFirstChild(element);
  if (text == nullptr) return UPNP_E_INVALID_DESC;
  const char *value = ydomNode_getNodeValue(text);
  if (value == nullptr) return UPNP_E_INVALID_URL;
  // The old host and port are dropped, so a host name there is not looked
  // up: a lookup would only delay the registration, or fail it for a name
  // that does not resolve here.
  ParsedUri uri;
  if (ParseUriNoLookup(value, std::strlen(value), &uri) != URI_PARSE_OK || uri.type != URI_ABSOLUTE)
    return UPNP_E_INVALID_URL;
  std::string url(uri.scheme.buf, uri.scheme.length);
  url += "://";
  url += addressText;
  root->clear();
  if (uri.path_query.length == 0 || uri.path_query.buf[0] != '/') {
    url += '/';
    *root += '/';
  }
  url.append(uri.path_query.buf, uri.path_query.length);
  root->append(uri.path_query.buf, uri.path_query.length);
  // Resolving a relative URL drops whatever follows the last "/" of the base path, so without this
  // "/dev" would lose its "dev". The root path needs no such ending because CalcAlias adds the
  // separator itself.
  if (url.back() != '/') url += '/';
  // The node is changed last, so the earlier failures leave the old URLBase text in place.
  if (ydomNode_setNodeValue(text, url.c_str()) != YDOM_SUCCESS) return UPNP_E_OUTOF_MEMORY;
  return UPNP_E_SUCCESS;
}

}  // namespace

int DescFileName(const char *description, char *name) {
  // The last dot of the whole text counts, not that of the last segment: "dir.xml/file" is refused
  // because ".xml/file" is compared, while "dir/dev.XML" passes.
  const char *dot = std::strrchr(description, '.');
  if (dot == nullptr || strcasecmp(dot, ".xml") != 0) return UPNP_E_EXT_NOT_XML;
  const char *slash = std::strrchr(description, '/');
  // The slash is kept in the name, so "/etc/dev.xml" gives "/dev.xml" and plain "dev.xml" stays as
  // it is; CalcAlias accepts both forms.
  const char *start = slash != nullptr ? slash : description;
  const size_t length = std::strlen(start);
  if (length >= kDescUrlSize) return UPNP_E_URL_TOO_BIG;
  std::memcpy(name, start, length + 1);
  return UPNP_E_SUCCESS;
}

int AddrToText(const struct sockaddr *address, char *out) {
  char host[INET6_ADDRSTRLEN] = "";
  int written = 0;
  if (address->sa_family == AF_INET) {
    const auto *in = reinterpret_cast<const sockaddr_in *>(address);
    inet_ntop(AF_INET, &in->sin_addr, host, sizeof host);
    written = std::snprintf(out, kDescUrlSize, "%s:%d", host, ntohs(in->sin_port));
  } else if (address->sa_family == AF_INET6) {
    const auto *in6 = reinterpret_cast<const sockaddr_in6 *>(address);
    inet_ntop(AF_INET6, &in6->sin6_addr, host, sizeof host);
    // The brackets keep the colons of the IPv6 address apart from the one before the port, as URL
    // syntax requires.
    written = std::snprintf(out, kDescUrlSize, "[%s]:%d", host, ntohs(in6->sin6_port));
  } else {
    return UPNP_E_INVALID_PARAM;
  }
  // snprintf returns the length the full text would have had, so a result of kDescUrlSize or more
  // means the output was cut short.
  if (written < 0 || static_cast<size_t>(written) >= kDescUrlSize) return UPNP_E_BUFFER_TOO_SMALL;
  return UPNP_E_SUCCESS;
}

int ConfigureDescriptionDoc(YDOM_Document *doc, const char *addressText, char **rootPath) {
  *rootPath = nullptr;
  // The string work may throw std::bad_alloc; it is turned into a result code here so that callers
  // need only check codes.
  try {
    std::string root;
    int ret;
    YDOM_NodeList *bases = ydomDocument_getElementsByTagName(doc, "URLBase");
    if (bases == nullptr) {
      ret = AddUrlBase(doc, addressText, &root);
    } else {
      // Only the first URLBase in document order is rewritten. The list merely refers to nodes, so
      // freeing it afterwards leaves the tree untouched.
      ret = RewriteUrlBase(ydomNodeList_item(bases, 0), addressText, &root);
      ydomNodeList_free(bases);
    }
    if (ret != UPNP_E_SUCCESS) return ret;
    *rootPath = HeapCopy(root);
    return *rootPath != nullptr ? UPNP_E_SUCCESS : UPNP_E_OUTOF_MEMORY;
  } catch (const std::bad_alloc &) {
    return UPNP_E_OUTOF_MEMORY;
  }
}

int CalcAlias(const char *alias, const char *rootPath, char **aliasPath) {
  *aliasPath = nullptr;
  try {
    std::string path(rootPath);
    // The empty test must come first, since back() on an empty string is undefined.
    if (path.empty() || path.back() != '/') path += '/';
    // Dropping the alias's leading slash avoids a double one: "/dev" and "/desc.xml" give
    // "/dev/desc.xml", and "/" with "desc.xml" gives "/desc.xml".
    path += alias[0] == '/' ? alias + 1 : alias;
    *aliasPath = HeapCopy(path);
  } catch (const std::bad_alloc &) {
  }
  // A caught exception leaves *aliasPath null just as a failed copy does, so one test covers both.
  return *aliasPath != nullptr ? UPNP_E_SUCCESS : UPNP_E_OUTOF_MEMORY;
}

int CalcDescURL(const char *addressText, const char *aliasPath, char *descURL) {
  static const char kScheme[] = "http://";
  // sizeof counts the terminating NUL, so one is taken off to get the 7 characters of the scheme.
  const size_t schemeLength = sizeof kScheme - 1;
  const size_t addressLength = std::strlen(addressText);
  const size_t aliasLength = std::strlen(aliasPath);
  // The size is checked before anything is written. With a 10-character address the alias path may
  // have up to 162 characters: 7 + 10 + 162 + 1 = 180.
  if (schemeLength + addressLength + aliasLength + 1 > kDescUrlSize) return UPNP_E_URL_TOO_BIG;
  std::memcpy(descURL, kScheme, schemeLength);
  std::memcpy(descURL + schemeLength, addressText, addressLength);
  std::memcpy(descURL + schemeLength + addressLength, aliasPath, aliasLength + 1);
  UPNP_LOG(LOG_INFO, MOD_API, "desc url: %s\n", descURL);
  return UPNP_E_SUCCESS;
}

int ConfigureUrlBase(YDOM_Document *doc, const struct sockaddr *address, const char *alias,
                     int64_t lastModified, char *descURL) {
  char addressText[kDescUrlSize];
  // The address text comes first because both the rewritten URLBase and the description URL are
  // built from it; a failure here leaves the document unchanged.
  int ret = AddrToText(address, addressText);
  if (ret != UPNP_E_SUCCESS) return ret;

  // Both pointers start null so that the frees at the end are valid whichever step fails.
  char *rootPath = nullptr;
  char *aliasPath = nullptr;
  ret = ConfigureDescriptionDoc(doc, addressText, &rootPath);
  // Each step runs only if the one before succeeded, and ret keeps the first failure. The document
  // has already been rewritten by now, so a later failure does not restore its old URLBase.
  if (ret == UPNP_E_SUCCESS) ret = CalcAlias(alias, rootPath, &aliasPath);
  if (ret == UPNP_E_SUCCESS) ret = CalcDescURL(addressText, aliasPath, descURL);
  if (ret == UPNP_E_SUCCESS) {
    // Printing has to follow the rewriting, so that the served text carries the new URLBase.
    DOMString text = ydomPrintDocument(&doc->n);
    if (text == nullptr) {
      ret = UPNP_E_OUTOF_MEMORY;
    } else {
      UPNP_LOG(LOG_INFO, MOD_API, "desc url: %s\n", descURL);
      UPNP_LOG(LOG_INFO, MOD_API, "doc = %s\n", text);
      // The web server adopts the printed text on success (it was
      // malloc'ed by the printer); on failure it is still ours.
      ret = WebServerSetAlias(aliasPath, text, std::strlen(text), lastModified);
      if (ret != UPNP_E_SUCCESS) ydomFreeDOMString(text);
    }
  }
  std::free(rootPath);
  std::free(aliasPath);
  return ret;
}

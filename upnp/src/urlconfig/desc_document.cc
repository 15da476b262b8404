// desc_document.cc - obtaining a root device's description by URL, file or
// buffer, and publishing it when asked.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "api/upnpapi.h"
#include "api/upnpdebug.h"
#include "urlconfig/urlconfig.h"

namespace {

// Closes a stdio stream at the end of its scope.
class FileCloser {
 public:
  explicit FileCloser(FILE *file) : file_(file) {}
  ~FileCloser() {
    if (file_ != nullptr) std::fclose(file_);
  }
  FileCloser(const FileCloser &) = delete;
  FileCloser &operator=(const FileCloser &) = delete;

 private:
  FILE *file_;
};

// The result of a failed parse of a file or buffer.
int ParseFailure(int ydomCode) {
  return ydomCode == YDOM_ERR_NO_MEMORY ? UPNP_E_OUTOF_MEMORY : UPNP_E_INVALID_DESC;
}

// Reads the whole file into a parsed document; *lastModified receives its
// modification time.
int ReadDescriptionFile(const char *name, YDOM_Document **doc, int64_t *lastModified) {
  struct stat status;
  if (stat(name, &status) != 0) return UPNP_E_FILE_NOT_FOUND;
  const auto size = static_cast<size_t>(status.st_size);
  *lastModified = status.st_mtime;
  FILE *file = std::fopen(name, "rb");
  if (file == nullptr) return UPNP_E_FILE_NOT_FOUND;
  FileCloser closer(file);
  if (status.st_size < 0 || size == SIZE_MAX) return UPNP_E_OUTOF_MEMORY;
  char *text = static_cast<char *>(std::malloc(size + 1));
  if (text == nullptr) return UPNP_E_OUTOF_MEMORY;
  if (std::fread(text, 1, size, file) != size) {
    std::free(text);
    return UPNP_E_FILE_READ_ERROR;
  }
  text[size] = '\0';
  const int parsed = ydomParseBufferEx(text, doc);
  std::free(text);
  return parsed == YDOM_SUCCESS ? UPNP_E_SUCCESS : ParseFailure(parsed);
}

// The address of this host's web server for family, with its port.
void ServerAddress(int family, sockaddr_storage *address) {
  std::memset(address, 0, sizeof *address);
  if (family == AF_INET) {
    auto *in = reinterpret_cast<sockaddr_in *>(address);
    in->sin_family = AF_INET;
    inet_pton(AF_INET, ServerIpAddress, &in->sin_addr);
    in->sin_port = htons(ServerPortV4);
  } else {
    auto *in6 = reinterpret_cast<sockaddr_in6 *>(address);
    in6->sin6_family = AF_INET6;
    inet_pton(AF_INET6, ServerIpv6LinkLocal, &in6->sin6_addr);
    in6->sin6_port = htons(ServerPortV6);
  }
}

}  // namespace

int GetDescDocumentAndURL(int kind, const char *description, int configure, int family,
                          YDOM_Document **xmlDoc, char *descURL) {
  *xmlDoc = nullptr;
  if (description == nullptr) return UPNP_E_INVALID_PARAM;
  // Files and buffers have no URL of their own: they are always published.
  if (kind != DESC_TYPE_URL && configure == 0) return UPNP_E_INVALID_PARAM;

  YDOM_Document *doc = nullptr;
  int64_t lastModified = 0;
  int ret;
  switch (kind) {
    case DESC_TYPE_URL:
      ret = UpnpDownloadXmlDoc(description, &doc);
      if (ret != UPNP_E_SUCCESS) return ret;
      lastModified = std::time(nullptr);
      break;
    case DESC_TYPE_FILE:
      ret = ReadDescriptionFile(description, &doc, &lastModified);
      if (ret != UPNP_E_SUCCESS) return ret;
      break;
    case DESC_TYPE_BUFFER: {
      lastModified = std::time(nullptr);
      const int parsed = ydomParseBufferEx(description, &doc);
      if (parsed != YDOM_SUCCESS) return ParseFailure(parsed);
      break;
    }
    default:
      return UPNP_E_INVALID_PARAM;
  }

  if (configure == 0) {
    if (std::strlen(description) >= kDescUrlSize) {
      ydomDocument_free(doc);
      return UPNP_E_URL_TOO_BIG;
    }
    std::strcpy(descURL, description);
    *xmlDoc = doc;
    return UPNP_E_SUCCESS;
  }

  char alias[kDescUrlSize];
  if (kind == DESC_TYPE_BUFFER) {
    std::strcpy(alias, "description.xml");
  } else {
    ret = DescFileName(description, alias);
    if (ret != UPNP_E_SUCCESS) {
      ydomDocument_free(doc);
      return ret;
    }
  }

  sockaddr_storage address;
  ServerAddress(family, &address);
  ret = ConfigureUrlBase(doc, reinterpret_cast<sockaddr *>(&address), alias, lastModified,
                         descURL);
  if (ret != UPNP_E_SUCCESS) {
    ydomDocument_free(doc);
    return ret;
  }
  *xmlDoc = doc;
  return UPNP_E_SUCCESS;
}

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

#include "api/download_xml_doc.h"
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
  // Copying is deleted because two closers holding the same stream would close it twice.
  FileCloser(const FileCloser &) = delete;
  FileCloser &operator=(const FileCloser &) = delete;

 private:
  FILE *file_;
};

// The result of a failed parse of a file or buffer.
int ParseFailure(int ydomCode) {
  // Only memory exhaustion keeps its own code. The parser refuses an empty text with
  // YDOM_ERR_INVALID_PARAMETER, so an empty file or buffer ends up as UPNP_E_INVALID_DESC.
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
  // The sign is tested on st_size itself, since size is already unsigned. SIZE_MAX is refused
  // because size + 1 would wrap to 0 in the allocation below.
  if (status.st_size < 0 || size == SIZE_MAX) return UPNP_E_OUTOF_MEMORY;
  char *text = static_cast<char *>(std::malloc(size + 1));
  if (text == nullptr) return UPNP_E_OUTOF_MEMORY;
  // The length was fixed by stat, so a file that has shrunk since then gives a short read and
  // fails, while bytes added later are not read.
  if (std::fread(text, 1, size, file) != size) {
    std::free(text);
    return UPNP_E_FILE_READ_ERROR;
  }
  // The parser stops at the first NUL, which is what the extra byte is for; a NUL inside the file
  // would end the text early.
  text[size] = '\0';
  const int parsed = ydomParseBufferEx(text, doc);
  // The parser copies its text, so the buffer can go whether or not a document was made.
  std::free(text);
  return parsed == YDOM_SUCCESS ? UPNP_E_SUCCESS : ParseFailure(parsed);
}

// The address of this host's web server for family, with its port.
void ServerAddress(int family, sockaddr_storage *address) {
  // Clearing the whole storage leaves the fields not set below, such as the IPv6 scope id, at
  // zero.
  std::memset(address, 0, sizeof *address);
  if (family == AF_INET) {
    auto *in = reinterpret_cast<sockaddr_in *>(address);
    in->sin_family = AF_INET;
    inet_pton(AF_INET, ServerIpAddress, &in->sin_addr);
    // Ports are stored in network byte order here, and AddrToText turns them back with ntohs.
    in->sin_port = htons(ServerPortV4);
  } else {
    auto *in6 = reinterpret_cast<sockaddr_in6 *>(address);
    in6->sin6_family = AF_INET6;
    inet_pton(AF_INET6, ServerIpv6LinkLocal, &in6->sin6_addr);
    in6->sin6_port = htons(ServerPortV6);
  }
}

}  // namespace

int LoadDescDocument(int kind, const char *description, int configure, YDOM_Document **xmlDoc,
                     int64_t *lastModified) {
  *xmlDoc = nullptr;
  *lastModified = 0;
  if (description == nullptr) return UPNP_E_INVALID_PARAM;
  // Files and buffers have no URL of their own: they are always published.
  if (kind != DESC_TYPE_URL && configure == 0) return UPNP_E_INVALID_PARAM;

  switch (kind) {
    case DESC_TYPE_URL: {
      const int ret = DownloadXmlDoc(description, xmlDoc);
      if (ret != UPNP_E_SUCCESS) return ret;
      *lastModified = std::time(nullptr);
      return UPNP_E_SUCCESS;
    }
    case DESC_TYPE_FILE: {
      const int ret = ReadDescriptionFile(description, xmlDoc, lastModified);
      // The null-on-failure rule is enforced here, whichever step of the read failed.
      if (ret != UPNP_E_SUCCESS) *xmlDoc = nullptr;
      return ret;
    }
    case DESC_TYPE_BUFFER: {
      *lastModified = std::time(nullptr);
      const int parsed = ydomParseBufferEx(description, xmlDoc);
      if (parsed != YDOM_SUCCESS) {
        *xmlDoc = nullptr;
        return ParseFailure(parsed);
      }
      return UPNP_E_SUCCESS;
    }
    // An unknown kind gets this far only with configure non-zero; with configure 0 the check above
    // has already refused it.
    default:
      return UPNP_E_INVALID_PARAM;
  }
}

int PublishDescDocument(int kind, const char *description, int configure, int family,
                        YDOM_Document *doc, int64_t lastModified, char *descURL) {
  // Here description must be a URL, which LoadDescDocument ensures by refusing other kinds with
  // configure 0. A URL of 179 characters fits with its NUL, one of 180 is refused; doc and family
  // are not used.
  if (configure == 0) {
    if (std::strlen(description) >= kDescUrlSize) return UPNP_E_URL_TOO_BIG;
    std::strcpy(descURL, description);
    return UPNP_E_SUCCESS;
  }

  char alias[kDescUrlSize];
  if (kind == DESC_TYPE_BUFFER) {
    // A buffer has no name to derive an alias from, so it gets a fixed one; with the root path "/"
    // it is published at "/description.xml".
    std::strcpy(alias, "description.xml");
  } else {
    const int ret = DescFileName(description, alias);
    if (ret != UPNP_E_SUCCESS) return ret;
  }

  sockaddr_storage address;
  ServerAddress(family, &address);
  return ConfigureUrlBase(doc, reinterpret_cast<sockaddr *>(&address), alias, lastModified,
                          descURL);
}

int GetDescDocumentAndURL(int kind, const char *description, int configure, int family,
                          YDOM_Document **xmlDoc, char *descURL) {
  // The document stays in a local until both halves succeed, so the caller never receives one
  // whose publication failed.
  YDOM_Document *doc = nullptr;
  int64_t lastModified = 0;
  int ret = LoadDescDocument(kind, description, configure, &doc, &lastModified);
  if (ret != UPNP_E_SUCCESS) {
    *xmlDoc = nullptr;
    return ret;
  }
  ret = PublishDescDocument(kind, description, configure, family, doc, lastModified, descURL);
  if (ret != UPNP_E_SUCCESS) {
    // PublishDescDocument does not take ownership of the document, so a failure there leaves it to
    // be freed here.
    ydomDocument_free(doc);
    *xmlDoc = nullptr;
    return ret;
  }
  *xmlDoc = doc;
  return UPNP_E_SUCCESS;
}

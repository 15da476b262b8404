// Fuzz target: the web server's handling of request targets and RANGE
// values (outside input), checked against the invariants lookups rely on.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "genlib/net/http/web_path.h"
#include "genlib/net/http/web_range.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const char *text = reinterpret_cast<const char *>(data);
  std::string path;
  if (WebDecodeRequestPath(text, size, &path) == 200) {
    // A decoded path begins with "/", holds no NUL or backslash, and no
    // "." or ".." segment before its query.
    if (path.empty() || path[0] != '/') abort();
    if (path.find('\0') != std::string::npos || path.find('\\') != std::string::npos) abort();
    const std::string head = path.substr(0, path.find('?'));
    if (head.find("/../") != std::string::npos || head.find("/./") != std::string::npos) abort();
    if (head.size() >= 3 && head.compare(head.size() - 3, 3, "/..") == 0) abort();
    if (head.size() >= 2 && head.compare(head.size() - 2, 2, "/.") == 0) abort();
  }

  const std::string value(text, size);
  int64_t length = 0;
  if (size >= 4) memcpy(&length, data, size >= 8 ? 8 : 4);
  length &= 0x7fffffff;
  WebRange range;
  if (WebParseRange(value.c_str(), length, &range) == 200) {
    // An accepted range lies inside the body and is not empty.
    if (range.offset < 0 || range.size <= 0 || range.offset + range.size > length) abort();
  }
  return 0;
}

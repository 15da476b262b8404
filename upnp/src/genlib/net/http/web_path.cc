// web_path.cc - decoding, normalisation and containment of request paths.
#include "genlib/net/http/web_path.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

#include "genlib/net/uri/uri.h"

namespace {

// True when the path part (before "?") still holds a "." or ".." segment.
bool HasDotSegment(const std::string &path) {
  const size_t end = path.find('?');
  const size_t stop = end == std::string::npos ? path.size() : end;
  size_t start = 0;
  while (start <= stop) {
    size_t slash = path.find('/', start);
    if (slash == std::string::npos || slash > stop) slash = stop;
    const size_t n = slash - start;
    if ((n == 1 && path[start] == '.') || (n == 2 && path[start] == '.' && path[start + 1] == '.')) {
      return true;
    }
    start = slash + 1;
  }
  return false;
}

}  // namespace

int WebDecodeRequestPath(const char *text, size_t length, std::string *out) {
  try {
    std::string work(text, length);
    work.push_back('\0');  // room for the NUL the normaliser may write
    size_t decoded = length;
    UnescapeInPlace(&work[0], &decoded);
    if (memchr(work.data(), '\0', decoded) != nullptr) return 400;
    if (memchr(work.data(), '\\', decoded) != nullptr) return 400;
    RemoveDotSegments(&work[0], decoded);
    work.resize(strnlen(work.data(), decoded));
    if (work.empty() || work[0] != '/') return 400;
    if (HasDotSegment(work)) return 400;
    out->swap(work);
    return 200;
  } catch (const std::bad_alloc &) {
    return 500;
  }
}

bool WebResolveInsideRoot(const std::string &real_root, const std::string &name, std::string *real) {
  if (real_root.empty() || name.size() >= PATH_MAX) return false;
  char resolved[PATH_MAX];
  if (realpath(name.c_str(), resolved) == nullptr) return false;
  const size_t n = real_root.size();
  const bool inside =
      strncmp(resolved, real_root.c_str(), n) == 0 &&
      (resolved[n] == '\0' || resolved[n] == '/' || (n == 1 && real_root[0] == '/'));
  if (!inside) return false;
  real->assign(resolved);
  return true;
}

std::string WebRealRoot(const char *dir) {
  if (dir == nullptr || dir[0] == '\0') return std::string();
  char resolved[PATH_MAX];
  if (strlen(dir) >= PATH_MAX || realpath(dir, resolved) == nullptr) return std::string();
  return std::string(resolved);
}

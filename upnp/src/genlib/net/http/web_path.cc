// web_path.cc - decoding, normalisation and containment of request paths.
#include "genlib/net/http/web_path.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "genlib/net/uri/uri.h"
#include "platform/platform.h"

namespace {

// True when the path part (before "?") still holds a "." or ".." segment.
bool HasDotSegment(const std::string &path) {
  // Dots in the query are allowed, so "/a?x=/../b" passes.
  const size_t end = path.find('?');
  const size_t stop = end == std::string::npos ? path.size() : end;
  size_t start = 0;
  // In "/a/.." stop is 5; the segments are "", "a" and then "..", which runs up to stop and
  // returns true.
  while (start <= stop) {
    size_t slash = path.find('/', start);
    if (slash == std::string::npos || slash > stop) slash = stop;
    const size_t n = slash - start;
    if ((n == 1 && path[start] == '.') ||
        (n == 2 && path[start] == '.' && path[start + 1] == '.')) {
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
    // Tested before normalising, since a NUL decoded from "%00" would make the strnlen below cut
    // the path short.
    if (memchr(work.data(), '\0', decoded) != nullptr) return 400;
    if (memchr(work.data(), '\\', decoded) != nullptr) return 400;
    RemoveDotSegments(&work[0], decoded);
    // Drops the spare NUL and whatever lies behind the end of the normalised text, so the string's
    // size matches its content.
    work.resize(strnlen(work.data(), decoded));
    if (work.empty() || work[0] != '/') return 400;
    if (HasDotSegment(work)) return 400;
    // Swapped in only after the checks pass, so *out is untouched on 400 or 500.
    out->swap(work);
    return 200;
  } catch (const std::bad_alloc &) {
    return 500;
  }
}

namespace {

// The character after the prefix must end a segment: root "/srv/www" accepts "/srv/www/a" but not
// "/srv/www2". Root "/" needs its own case, because its slash is already part of the prefix.
bool IsInside(const std::string &real_root, const char *resolved) {
  const size_t n = real_root.size();
  return strncmp(resolved, real_root.c_str(), n) == 0 &&
         (resolved[n] == '\0' || resolved[n] == '/' || (n == 1 && real_root[0] == '/'));
}

// True when name lies inside real_root by its text alone: it starts with the
// root and no segment after it is "." or "..".  Resolved without symbolic
// links, such a name cannot leave the root (real_root has none).
bool TextuallyInside(const std::string &real_root, const std::string &name) {
  if (!IsInside(real_root, name.c_str())) return false;
  size_t start = real_root.size();
  while (start < name.size()) {
    size_t slash = name.find('/', start);
    if (slash == std::string::npos) slash = name.size();
    const size_t n = slash - start;
    if ((n == 1 && name[start] == '.') ||
        (n == 2 && name[start] == '.' && name[start + 1] == '.')) {
      return false;
    }
    start = slash + 1;
  }
  return true;
}

// The outcome of an open of name that failed with err.
int OpenFailed(const std::string &real_root, const std::string &name, int err, int *errno_out) {
  std::string real;
  if ((err == EACCES || err == EPERM) && WebResolveInsideRoot(real_root, name, &real))
    *errno_out = EACCES;
  return -1;
}

}  // namespace

int WebOpenInsideRoot(const std::string &real_root, const std::string &name, int *errno_out) {
  *errno_out = ENOENT;
  if (real_root.empty() || name.size() >= PATH_MAX) return -1;
  constexpr int kFlags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  if (TextuallyInside(real_root, name)) {
    // Opened without following any link, the file is inside: no further
    // check.  A link on the way (or no such open here) takes the path below.
    const int fd = PlatformOpenWithoutLinks(name.c_str(), kFlags);
    if (fd >= 0) return fd;
    const int err = errno;
    if (err != ELOOP && err != ENOSYS) return OpenFailed(real_root, name, err, errno_out);
  }
  const int fd = open(name.c_str(), kFlags);
  if (fd < 0) return OpenFailed(real_root, name, errno, errno_out);
  char link[64];
  snprintf(link, sizeof(link), "/proc/self/fd/%d", fd);
  char resolved[PATH_MAX];
  const ssize_t n = readlink(link, resolved, sizeof(resolved) - 1);
  bool inside;
  if (n > 0) {
    resolved[n] = '\0';
    inside = IsInside(real_root, resolved);
  } else {
    // No /proc: resolve the name instead.
    std::string real;
    inside = WebResolveInsideRoot(real_root, name, &real);
  }
  if (!inside) {
    close(fd);
    return -1;
  }
  return fd;
}

bool WebResolveInsideRoot(const std::string &real_root, const std::string &name,
                          std::string *real) {
  if (real_root.empty() || name.size() >= PATH_MAX) return false;
  char resolved[PATH_MAX];
  if (realpath(name.c_str(), resolved) == nullptr) return false;
  if (!IsInside(real_root, resolved)) return false;
  real->assign(resolved);
  return true;
}

std::string WebRealRoot(const char *dir) {
  // Empty is the failure value, and with an empty root both functions above refuse every name.
  if (dir == nullptr || dir[0] == '\0') return std::string();
  char resolved[PATH_MAX];
  if (strlen(dir) >= PATH_MAX || realpath(dir, resolved) == nullptr) return std::string();
  return std::string(resolved);
}

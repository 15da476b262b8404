// web_path.h - request paths made safe for lookup.
//
// Every request target is decoded (%XX escapes) and normalised ("." and ".."
// segments) before it is compared with the alias, the virtual directories or
// turned into a file name, so no spelling of a parent segment survives.  File
// names are additionally resolved to their real path and must lie inside the
// real web root, so a symbolic link below the root that points outside it is
// never followed out.
#ifndef KORVANE_GENLIB_NET_HTTP_WEB_PATH_H
#define KORVANE_GENLIB_NET_HTTP_WEB_PATH_H

#include <cstddef>
#include <string>

// Decodes text[0, length) (a request's path and query), normalises its dot
// segments and stores the result in *out.  Returns the HTTP status: 200; 400
// when the decoded text holds a NUL byte or a backslash, does not begin with
// "/", or still holds a "." or ".." segment in its path part; 500 when memory
// runs out.
int WebDecodeRequestPath(const char *text, size_t length, std::string *out);

// Resolves name to its real path (following every symbolic link) and checks
// that it is real_root itself or lies below it (real_root is a resolved path
// without trailing "/").  True with *real set on success; false when the name
// does not resolve or resolves outside.
bool WebResolveInsideRoot(const std::string &real_root, const std::string &name, std::string *real);

// Opens name for reading (without blocking on special files) and checks
// that what was opened lies inside real_root: the check is made on the open
// descriptor itself, so the object served is the object checked.  Returns
// the descriptor (the caller closes it), or -1 with *errno_out set: ENOENT
// also for anything outside the root, EACCES when the name lies inside but
// cannot be opened for reading.
int WebOpenInsideRoot(const std::string &real_root, const std::string &name, int *errno_out);

// The real path of dir, without trailing "/" (except for "/" itself); empty
// when it does not resolve.
std::string WebRealRoot(const char *dir);

#endif  // KORVANE_GENLIB_NET_HTTP_WEB_PATH_H

// urlconfig.h - description documents of root devices: obtaining them,
// pointing their URLBase at the library's own web server and publishing them
// there under an alias.
//
// A description given by file or buffer (and by URL when the application
// asks for it) is rewritten so that its URLBase names this host's address
// and port, keeping the old URLBase's scheme and path; the printed document
// is then published by the web server under the alias path, and the URL of
// that alias becomes the device's description URL.
//
// Threads: every function is reentrant and takes no lock except the web
// server's own alias mutex inside WebServerSetAlias.  The registration
// functions call LoadDescDocument (which may download, so it may wait on
// the network for up to its time-out) without HandleLock, and
// PublishDescDocument, which only changes what the library serves, with
// HandleLock held for writing once they know the registration will be
// recorded.
#ifndef KORVANE_URLCONFIG_URLCONFIG_H
#define KORVANE_URLCONFIG_URLCONFIG_H

#include <sys/socket.h>

#include <cstddef>
#include <cstdint>

#include "ydom.h"

// Size of the buffers that hold a description URL and the text of a server
// address with its port: at most kDescUrlSize - 1 characters.
constexpr size_t kDescUrlSize = 180;

// Obtains the description of kind (DESC_TYPE_URL, DESC_TYPE_FILE or
// DESC_TYPE_BUFFER) and writes its description URL (NUL-terminated, at most
// kDescUrlSize - 1 characters) to descURL, which holds kDescUrlSize bytes.
// With configure non-zero the document is rewritten and published under an
// alias (files and buffers require it); with configure 0 the URL itself is
// the description URL.  family selects the server address of the rewritten
// URLBase (AF_INET: ServerIpAddress and ServerPortV4; otherwise
// ServerIpv6LinkLocal and ServerPortV6).  On success *xmlDoc receives the
// document (owned by the caller); on failure *xmlDoc is null and nothing was
// published.  Results: UPNP_E_SUCCESS, UPNP_E_INVALID_PARAM,
// UPNP_E_FILE_NOT_FOUND, UPNP_E_FILE_READ_ERROR, UPNP_E_OUTOF_MEMORY,
// UPNP_E_INVALID_DESC, UPNP_E_EXT_NOT_XML, UPNP_E_URL_TOO_BIG,
// UPNP_E_INVALID_URL, UPNP_E_BUFFER_TOO_SMALL, UPNP_E_INTERNAL_ERROR, or the
// download's code.
int GetDescDocumentAndURL(int kind, const char *description, int configure, int family,
                          YDOM_Document **xmlDoc, char *descURL);

// The first half of GetDescDocumentAndURL: checks kind, description and
// configure as it does and obtains the parsed document (downloaded, read
// from the file or parsed from the buffer) into *xmlDoc, owned by the
// caller, with its last-modified time (seconds since 1970: the file's, else
// now).  Publishes nothing.  On failure *xmlDoc is null.  Results: those of
// GetDescDocumentAndURL but the naming and publishing ones.
int LoadDescDocument(int kind, const char *description, int configure, YDOM_Document **xmlDoc,
                     int64_t *lastModified);

// The second half: with configure 0 the description (a URL) itself becomes
// descURL (UPNP_E_URL_TOO_BIG at kDescUrlSize characters or more); otherwise
// doc is rewritten and published under its alias as GetDescDocumentAndURL
// does.  doc stays the caller's whatever the result; on failure nothing was
// published.
int PublishDescDocument(int kind, const char *description, int configure, int family,
                        YDOM_Document *doc, int64_t lastModified, char *descURL);

// The alias name of a description file or URL, written to name
// (kDescUrlSize bytes): the part from the last "/" on (that "/" included), or
// the whole text when it has none.  The text from its last "." must be
// ".xml" in any letter case.  Returns UPNP_E_SUCCESS, UPNP_E_EXT_NOT_XML, or
// UPNP_E_URL_TOO_BIG when the name has kDescUrlSize characters or more.
int DescFileName(const char *description, char *name);

// The text of a server address with its port into out (kDescUrlSize
// bytes): "%s:%d" for an IPv4 address, "[%s]:%d" for an IPv6 one.
// UPNP_E_SUCCESS; UPNP_E_BUFFER_TOO_SMALL when it does not fit;
// UPNP_E_INVALID_PARAM for any other family.
int AddrToText(const struct sockaddr *address, char *out);

// Points the document's URLBase at addressText ("host:port") and hands the
// path below which the device's documents now live to *rootPath (malloc'ed,
// the caller frees it).  Without a URLBase element one is created as the
// last child of the root element, holding "http://" + addressText + "/",
// and the root path is "/".  With one, the first URLBase keeps its scheme
// and path-and-query, its host and port become addressText, and its text
// always ends with "/" (the root path gets no trailing "/" of its own).
// Results: UPNP_E_SUCCESS, UPNP_E_OUTOF_MEMORY, UPNP_E_INVALID_DESC (no root
// element, a URLBase without children, an element that cannot be appended),
// UPNP_E_INVALID_URL (a URLBase child without a value, or a value that is
// not an absolute URL), UPNP_E_INTERNAL_ERROR (the new text cannot be
// appended).  On failure *rootPath is null and no element was added.
int ConfigureDescriptionDoc(YDOM_Document *doc, const char *addressText, char **rootPath);

// The alias path into *aliasPath (malloc'ed, the caller frees it): rootPath,
// "/" unless rootPath already ends with one, then alias without one leading
// "/".  UPNP_E_SUCCESS or UPNP_E_OUTOF_MEMORY.
int CalcAlias(const char *alias, const char *rootPath, char **aliasPath);

// Writes "http://" + addressText + aliasPath to descURL (kDescUrlSize
// bytes).  UPNP_E_SUCCESS, or UPNP_E_URL_TOO_BIG when it would need more
// than kDescUrlSize bytes with its NUL (descURL untouched).
int CalcDescURL(const char *addressText, const char *aliasPath, char *descURL);

// Rewrites the URLBase of doc for the server at address (with its port),
// computes the alias path from alias and publishes the printed document
// there with WebServerSetAlias, last modified at lastModified (seconds since
// 1970).  Writes the description URL to descURL (kDescUrlSize bytes).  The
// document stays the caller's.  Results: those of AddrToText,
// ConfigureDescriptionDoc, CalcAlias, CalcDescURL and WebServerSetAlias;
// UPNP_E_OUTOF_MEMORY when the document cannot be printed.
int ConfigureUrlBase(YDOM_Document *doc, const struct sockaddr *address, const char *alias,
                     int64_t lastModified, char *descURL);

#endif  // KORVANE_URLCONFIG_URLCONFIG_H

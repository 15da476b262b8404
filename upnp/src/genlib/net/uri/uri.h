// uri.h - URI parsing, relative resolution, dot-segment removal, unescaping.
//
// ParseUri splits a URL into spans that point into the parsed text (nothing is
// copied, so the text must outlive the ParsedUri) and resolves the authority
// into a socket address ready for connect.  All functions are reentrant;
// ParseUri and ParseHostPort may block on a host-name lookup.  Text received
// from a peer whose address the library does not connect to (a request's
// target, say) goes through ParseUriNoLookup, so that a peer cannot choose
// what is looked up nor stall the receiving thread on the resolver.
#ifndef KORVANE_GENLIB_NET_URI_URI_H
#define KORVANE_GENLIB_NET_URI_URI_H

#include <sys/socket.h>

#include <cstddef>

#include "genlib/net/membuffer.h"

// ParsedUri.type.
enum UriType {
  URI_ABSOLUTE = 1,  // a scheme is present
  URI_RELATIVE = 2   // no scheme
};

// ParsedUri.path_type.
enum PathType {
  PATH_ABSOLUTE = 0,  // path_query begins with "/"
  PATH_RELATIVE = 1,  // relative URI whose path does not begin with "/"
  PATH_OPAQUE = 2     // absolute URI whose path does not begin with "/"
};

// Success result of ParseUri and UrlListCopy.
constexpr int URI_PARSE_OK = 1;

// Size of the work buffer ParseHostPort copies the authority into: longer
// authorities are cut to kHostPortWorkSize - 1 characters.
constexpr size_t kHostPortWorkSize = 256;

// The authority of a URI: the text as written and the resolved address.
struct HostPort {
  MemSpan text;                     // host, brackets, ":" and port as written
  struct sockaddr_storage address;  // family, address and port (network order)
};

// A URI split into spans of the parsed text.  Fields in this order.
struct ParsedUri {
  int type;            // UriType
  MemSpan scheme;      // without the ":"; empty when absent
  int path_type;       // PathType
  MemSpan path_query;  // up to "#" or the first non-URI character
  MemSpan fragment;    // after "#"; empty when absent
  HostPort host_port;  // all zero when there is no "//" authority
};

// A list of parsed URLs sharing one heap text.  Owned by its holder; released
// with UrlListFree.
struct UrlList {
  int count;               // number of entries in parsed_urls
  char *url_text;          // malloc'ed, NUL-terminated; all spans point here
  ParsedUri *parsed_urls;  // malloc'ed array of count entries
};

// Splits text[0, length) into out (see ParsedUri).  The text need not be
// NUL-terminated; nothing past length is read.  Escapes are not decoded.
// Returns URI_PARSE_OK, or UPNP_E_INVALID_URL when the authority is malformed
// or its host name does not resolve.
int ParseUri(const char *text, size_t length, ParsedUri *out);

// As ParseUri, but never looks a name up: IPv4 and IPv6 literals are
// converted as ParseUri converts them, while a host name is checked for form
// only and leaves host_port.address all zero (host_port.text still covers
// the authority).  Returns URI_PARSE_OK, or UPNP_E_INVALID_URL when the
// authority is malformed.  Never blocks.
int ParseUriNoLookup(const char *text, size_t length, ParsedUri *out);

// Finds a scheme at the start of text[0, length): a letter, then letters,
// digits, "+", "-" or ".", up to a ":".  Returns the scheme's length (the
// index of its ":") and fills out, or 0 (out empty) when there is none.
size_t ParseScheme(const char *text, size_t length, MemSpan *out);

// Parses the authority at text (the bytes after "//"), reading at most length
// bytes (cut to kHostPortWorkSize - 1): an IPv6 literal in brackets, an IPv4
// literal, or a host name resolved with getaddrinfo (first IPv4 or IPv6
// result), with an optional ":port" (default 80; 0 or no digits fail).  IPv6
// literals get ServerInterfaceIndex as scope id.  Returns the number of
// characters consumed (out->text covers them), or UPNP_E_INVALID_URL (out
// zeroed).
int ParseHostPort(const char *text, size_t length, HostPort *out);

// Length of the longest prefix of text[0, length) made of reserved,
// unreserved and escaped ("%" hex hex) characters; out covers it.
size_t ParseUriChars(const char *text, size_t length, MemSpan *out);

// Resolves relative (NUL-terminated) against base (NUL-terminated or null).
// Returns a malloc'ed string the caller frees with free(), or null when
// relative is null, a URL does not parse, base is not absolute, or memory
// runs out.
char *ResolveRelativeUrl(const char *base, const char *relative);

// Removes "." and ".." segments in place from the path part of
// text[0, length) (the characters before the first NUL, "?" or "#"); the rest
// is moved unchanged behind the result, which is NUL-terminated when it got
// shorter.  Nothing at or past length is touched.  Returns UPNP_E_SUCCESS.
int RemoveDotSegments(char *text, size_t length);

// Decodes every "%" hex hex escape of text[0, *length) in place; each escape
// shrinks *length by 2 and the freed tail bytes become NUL.  Returns 0.
int UnescapeInPlace(char *text, size_t *length);

// 0 when s has exactly span's length and equals it ignoring ASCII case;
// non-zero otherwise.
int SpanEqualsNoCase(const MemSpan *span, const char *s);

// 0 when a and b have the same length and bytes; non-zero otherwise.
int SpanEquals(const MemSpan *a, const MemSpan *b);

// Deep copy of in into out (out's previous contents are not freed): its own
// text and array, every span moved to the same offset in the new text.
// URI_PARSE_OK, or UPNP_E_OUTOF_MEMORY (out then empty).
int UrlListCopy(const UrlList *in, UrlList *out);

// Frees the text and the array when present; count becomes 0.  Null is
// ignored.
void UrlListFree(UrlList *list);

// Host-name resolver used by ParseHostPort for non-literal hosts: resolves
// the NUL-terminated host into *out (the port is filled in afterwards) and
// returns 0, or non-zero on failure.
using UriHostResolver = int (*)(const char *host, struct sockaddr_storage *out);

// Replaces the resolver (null restores the getaddrinfo one).  For tests and
// fuzzers that must not look names up; not thread-safe against concurrent
// parsing.
void UriSetHostResolver(UriHostResolver resolver);

#endif  // KORVANE_GENLIB_NET_URI_URI_H

// uri.cc - URI parsing, relative resolution, dot-segment removal, unescaping.
#include "genlib/net/uri/uri.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "genlib/net/uri/server_interface.h"
#include "upnp.h"

namespace {

// Character classes of URIs, one table lookup per byte.
enum : uint8_t { kUriChar = 1, kHex = 2, kSchemeChar = 4, kHostChar = 8 };

// Built at compile time; one byte can carry several classes, so 'a' has all four bits while '_' is
// a URI character but not a host character. '%' and '#' have no class, which makes ParseUriChars
// check escapes itself and stop at a fragment.
struct UriCharTable {
  uint8_t cls[256];
  constexpr UriCharTable() : cls() {
    for (int c = 0; c < 256; ++c) {
      uint8_t v = 0;
      bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
      bool digit = c >= '0' && c <= '9';
      if (alpha || digit) v |= kUriChar | kSchemeChar | kHostChar;
      if (digit || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')) v |= kHex;
      for (const char *p = ";/?:@&=+$,{}-_.!~*'()"; *p; ++p)
        if (c == *p) v |= kUriChar;
      if (c == '+' || c == '-' || c == '.') v |= kSchemeChar;
      if (c == '.' || c == '-') v |= kHostChar;
      cls[c] = v;
    }
  }
};
constexpr UriCharTable kUriTable;

// The cast matters where char is signed: a byte of 0x80 or above would otherwise give a negative
// index. Such bytes have no class.
inline bool Is(char c, uint8_t cls) {
  return (kUriTable.cls[static_cast<unsigned char>(c)] & cls) != 0;
}

inline bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Expects a character already checked against kHex; the last line takes whatever is left as 'A' to
// 'F'.
inline int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

inline char LowerAscii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Writes *out only on success. No service is passed to getaddrinfo, so the caller must fill in the
// port.
int ResolveWithGetaddrinfo(const char *host, struct sockaddr_storage *out) {
  struct addrinfo hints;
  memset(&hints, 0, sizeof hints);
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  struct addrinfo *res = nullptr;
  if (getaddrinfo(host, nullptr, &hints, &res) != 0) return -1;
  int rc = -1;
  for (struct addrinfo *ai = res; ai; ai = ai->ai_next) {
    if ((ai->ai_family == AF_INET || ai->ai_family == AF_INET6) && ai->ai_addrlen <= sizeof *out) {
      memcpy(out, ai->ai_addr, ai->ai_addrlen);
      rc = 0;
      break;
    }
  }
  freeaddrinfo(res);
  return rc;
}

// Shared by all parsing and never null, because UriSetHostResolver puts the default in place of
// null; ParseHostPortWith calls it without a test.
UriHostResolver g_resolver = ResolveWithGetaddrinfo;

}  // namespace

// Weak fallback for the SDK core's definition (same initial value).
__attribute__((weak)) uint32_t ServerInterfaceIndex = 0xFFFFFFFFu;

void UriSetHostResolver(UriHostResolver resolver) {
  g_resolver = resolver ? resolver : ResolveWithGetaddrinfo;
}

size_t ParseScheme(const char *text, size_t length, MemSpan *out) {
  out->buf = nullptr;
  out->length = 0;
  if (length == 0 || !IsAlpha(text[0])) return 0;
  for (size_t i = 1; i < length; ++i) {
    if (text[i] == ':') {
      out->buf = text;
      out->length = i;
      return i;
    }
    if (!Is(text[i], kSchemeChar)) return 0;
  }
  return 0;
}

size_t ParseUriChars(const char *text, size_t length, MemSpan *out) {
  size_t i = 0;
  while (i < length) {
    char c = text[i];
    if (c == '%') {
      // Both hex digits must lie inside length. A cut or malformed escape such as a final "%4"
      // ends the prefix just before its '%'.
      if (i + 2 < length && Is(text[i + 1], kHex) && Is(text[i + 2], kHex)) {
        i += 3;
        continue;
      }
      break;
    }
    if (!Is(c, kUriChar)) break;
    ++i;
  }
  out->buf = text;
  out->length = i;
  return i;
}

namespace {

// ParseHostPort, with the lookup of host names optional: without it a name
// is checked for form only and leaves the address all zero.
int ParseHostPortWith(const char *text, size_t length, HostPort *out, bool lookup) {
  // Zeroed first and filled only at the very end, so each error return in between leaves out all
  // zero.
  memset(out, 0, sizeof *out);
  char work[kHostPortWorkSize];
  size_t n = 0;
  // Works on a bounded copy because the input need not be NUL-terminated while inet_pton and the
  // resolver need a C string. An embedded NUL also ends the authority.
  while (n < length && n < kHostPortWorkSize - 1 && text[n] != '\0') {
    work[n] = text[n];
    ++n;
  }
  work[n] = '\0';

  size_t i = 0;
  size_t host_begin = 0;
  size_t host_end = 0;
  bool ipv6 = false;
  bool literal = false;
  if (work[0] == '[') {
    // n is at least 1 here, since work[0] is '[', so n - 1 cannot wrap.
    const char *close = static_cast<const char *>(memchr(work + 1, ']', n - 1));
    if (!close) return UPNP_E_INVALID_URL;
    host_begin = 1;
    host_end = static_cast<size_t>(close - work);
    i = host_end + 1;
    ipv6 = true;
    literal = true;
  } else {
    while (i < n && Is(work[i], kHostChar)) ++i;
    host_end = i;
    const char *last_dot = nullptr;
    for (size_t k = 0; k < host_end; ++k)
      if (work[k] == '.') last_dot = work + k;
    literal = last_dot && last_dot + 1 < work + host_end && IsDigit(last_dot[1]);
  }
  if (host_end == host_begin) return UPNP_E_INVALID_URL;

  uint16_t port = 80;
  if (i < n && work[i] == ':') {
    ++i;
    size_t digits = i;
    uint32_t value = 0;
    while (i < n && IsDigit(work[i])) {
      value = (value * 10 + static_cast<uint32_t>(work[i] - '0')) & 0xFFFFu;
      ++i;
    }
    if (i == digits || value == 0) return UPNP_E_INVALID_URL;
    port = static_cast<uint16_t>(value);
  }

  // The host as its own NUL-terminated text.
  work[host_end] = '\0';
  // The NUL overwrote the ']' or ':' in the copy only, so out->text can still cover the authority
  // as written, with i counting from its start.
  const char *host = work + host_begin;
  struct sockaddr_storage addr;
  memset(&addr, 0, sizeof addr);
  if (ipv6) {
    auto *a6 = reinterpret_cast<struct sockaddr_in6 *>(&addr);
    if (inet_pton(AF_INET6, host, &a6->sin6_addr) != 1) return UPNP_E_INVALID_URL;
    a6->sin6_family = AF_INET6;
    a6->sin6_port = htons(port);
    a6->sin6_scope_id = ServerInterfaceIndex;
  } else if (literal) {
    auto *a4 = reinterpret_cast<struct sockaddr_in *>(&addr);
    if (inet_pton(AF_INET, host, &a4->sin_addr) != 1) return UPNP_E_INVALID_URL;
    a4->sin_family = AF_INET;
    a4->sin_port = htons(port);
  } else if (lookup) {  // without a lookup a name leaves the address zero
    // The family decides where the port belongs, so a resolver result that is neither IPv4 nor
    // IPv6 is refused.
    if (g_resolver(host, &addr) != 0) return UPNP_E_INVALID_URL;
    if (addr.ss_family == AF_INET)
      reinterpret_cast<struct sockaddr_in *>(&addr)->sin_port = htons(port);
    else if (addr.ss_family == AF_INET6)
      reinterpret_cast<struct sockaddr_in6 *>(&addr)->sin6_port = htons(port);
    else
      return UPNP_E_INVALID_URL;
  }
  out->address = addr;
  out->text.buf = text;
  out->text.length = i;
  return static_cast<int>(i);
}

int ParseUriWith(const char *text, size_t length, ParsedUri *out, bool lookup) {
  memset(out, 0, sizeof *out);
  size_t pos = 0;
  if (ParseScheme(text, length, &out->scheme) > 0) {
    out->type = URI_ABSOLUTE;
    out->path_type = PATH_OPAQUE;
    pos = out->scheme.length + 1;
  } else {
    out->type = URI_RELATIVE;
    out->path_type = PATH_RELATIVE;
  }
  // The scheme's ':' lies inside length, so pos never exceeds length and the subtraction cannot
  // wrap.
  if (length - pos >= 2 && text[pos] == '/' && text[pos + 1] == '/') {
    pos += 2;
    int consumed = ParseHostPortWith(text + pos, length - pos, &out->host_port, lookup);
    if (consumed < 0) return consumed;
    pos += static_cast<size_t>(consumed);
  }
  // Parsing ends quietly at the first character outside the URI set: unless that is '#', the rest
  // is ignored and the result is still URI_PARSE_OK.
  pos += ParseUriChars(text + pos, length - pos, &out->path_query);
  if (out->path_query.length > 0 && out->path_query.buf[0] == '/') out->path_type = PATH_ABSOLUTE;
  if (pos < length && text[pos] == '#') {
    ++pos;
    ParseUriChars(text + pos, length - pos, &out->fragment);
    // ParseUriChars sets buf even for an empty match; clearing it makes a bare "#" look the same
    // as no fragment.
    if (out->fragment.length == 0) out->fragment.buf = nullptr;
  }
  return URI_PARSE_OK;
}

}  // namespace

int ParseHostPort(const char *text, size_t length, HostPort *out) {
  return ParseHostPortWith(text, length, out, true);
}

int ParseUri(const char *text, size_t length, ParsedUri *out) {
  return ParseUriWith(text, length, out, true);
}

int ParseUriNoLookup(const char *text, size_t length, ParsedUri *out) {
  return ParseUriWith(text, length, out, false);
}

// Reads at in and writes at out, which never passes in, so no second buffer is needed. For
// "/a/b/../c", "/a" and "/b" are copied (out is 4), "/../" moves in to "/c" and drops "/b" (out is
// 2), and copying "/c" gives "/a/c".
int RemoveDotSegments(char *text, size_t length) {
  size_t end = 0;
  while (end < length && text[end] != '\0' && text[end] != '?' && text[end] != '#') ++end;

  auto starts = [&](size_t at, const char *s, size_t n) {
    return end - at >= n && memcmp(text + at, s, n) == 0;
  };
  // Drops the last written segment with its leading '/'. With nothing written it does nothing, so
  // ".." cannot climb above the start: "/../x" becomes "/x".
  auto pop_segment = [&](size_t *out) {
    while (*out > 0 && text[*out - 1] != '/') --*out;
    if (*out > 0) --*out;
  };

  size_t in = 0;
  size_t out = 0;
  while (in < end) {
    if (starts(in, "../", 3)) {
      in += 3;
    } else if (starts(in, "./", 2)) {
      in += 2;
    } else if (starts(in, "/./", 3)) {
      in += 2;
    } else if (end - in == 2 && starts(in, "/.", 2)) {
      in += 1;
      // Turns the final dot into '/', so the next round copies a lone "/" and "/a/." ends as
      // "/a/". The trailing "/.." case below does the same.
      text[in] = '/';
    } else if (starts(in, "/../", 4)) {
      in += 3;
      pop_segment(&out);
    } else if (end - in == 3 && starts(in, "/..", 3)) {
      in += 2;
      text[in] = '/';
      pop_segment(&out);
    } else if ((end - in == 1 && text[in] == '.') || (end - in == 2 && starts(in, "..", 2))) {
      in = end;
    } else {
      // A segment is copied with its leading '/' but without the next one, which stays in place to
      // be matched as the start of "/./" or "/../".
      size_t seg = in;
      if (text[in] == '/') ++in;
      while (in < end && text[in] != '/') ++in;
      memmove(text + out, text + seg, in - seg);
      out += in - seg;
    }
  }
  size_t rest = length - end;
  if (rest > 0) memmove(text + out, text + end, rest);
  size_t new_length = out + rest;
  // When nothing was removed there is no spare byte inside length, so no NUL is written.
  if (new_length < length) text[new_length] = '\0';
  return UPNP_E_SUCCESS;
}

// Each decoded byte is written behind the read position and not looked at again, so "%2541"
// becomes "%41", not "A".
int UnescapeInPlace(char *text, size_t *length) {
  size_t n = *length;
  size_t r = 0;
  size_t w = 0;
  while (r < n) {
    if (text[r] == '%' && r + 2 < n && Is(text[r + 1], kHex) && Is(text[r + 2], kHex)) {
      text[w++] = static_cast<char>(HexValue(text[r + 1]) * 16 + HexValue(text[r + 2]));
      r += 3;
    } else {
      text[w++] = text[r++];
    }
  }
  if (n > w) memset(text + w, 0, n - w);
  *length = w;
  return 0;
}

int SpanEqualsNoCase(const MemSpan *span, const char *s) {
  // Stopping at the NUL of s keeps the loop from reading past it. If the loop finishes, s has at
  // least span->length characters, so the index in the final test is valid.
  for (size_t i = 0; i < span->length; ++i) {
    if (s[i] == '\0' || LowerAscii(span->buf[i]) != LowerAscii(s[i])) return 1;
  }
  return s[span->length] == '\0' ? 0 : 1;
}

int SpanEquals(const MemSpan *a, const MemSpan *b) {
  if (a->length != b->length) return 1;
  // Empty spans may hold a null buf, so they are settled before memcmp.
  if (a->length == 0) return 0;
  return memcmp(a->buf, b->buf, a->length) == 0 ? 0 : 1;
}

// With a null base, relative is copied without being parsed. Otherwise both texts go through
// ParseUri, so a host name in either can block on a lookup, and a failed lookup makes the result
// null.
char *ResolveRelativeUrl(const char *base, const char *relative) {
  if (!base) return relative ? strdup(relative) : nullptr;
  if (!relative) return nullptr;
  try {
    size_t rel_len = strlen(relative);
    size_t base_len = strlen(base);
    ParsedUri rel;
    if (ParseUri(relative, rel_len, &rel) != URI_PARSE_OK) return nullptr;
    if (rel.type == URI_ABSOLUTE) return strdup(relative);
    ParsedUri b;
    if (ParseUri(base, base_len, &b) != URI_PARSE_OK || b.type != URI_ABSOLUTE) return nullptr;
    if (rel_len == 0) return strdup(base);

    // The result holds at most both texts plus one inserted '/'; the other extra byte is for the
    // NUL.
    const size_t room = base_len + rel_len + 2;
    std::string out;
    out.reserve(room);
    out.append(b.scheme.buf, b.scheme.length);
    out.push_back(':');
    if (rel.host_port.text.length > 0) {
      // A relative URL with its own authority takes only the scheme from base. It is appended as
      // written, and its dot segments stay.
      out.append(relative, rel_len);
    } else {
      if (b.host_port.text.length > 0) {
        out.append("//");
        out.append(b.host_port.text.buf, b.host_port.text.length);
      }
      const size_t path_start = out.size();
      if (rel.path_type == PATH_ABSOLUTE) {
        out.append(relative, rel_len);
      } else if (b.path_query.length == 0) {
        out.push_back('/');
        out.append(relative, rel_len);
      } else {
        const MemSpan &bpq = b.path_query;
        // With base path "/a/b?x", relative "c" keeps everything up to the last '/' before the
        // query (keep is 3) and gives "/a/c". Relative "?y" replaces just the query (keep is 4)
        // and gives "/a/b?y".
        if (rel.path_query.length > 0) {
          const char *q = static_cast<const char *>(memchr(bpq.buf, '?', bpq.length));
          size_t before_query = q ? static_cast<size_t>(q - bpq.buf) : bpq.length;
          size_t keep;
          if (q && rel.path_query.buf[0] == '?') {
            keep = before_query;
          } else {
            keep = 0;
            for (size_t k = 0; k < before_query; ++k)
              if (bpq.buf[k] == '/') keep = k + 1;
          }
          out.append(bpq.buf, keep);
          out.append(rel.path_query.buf, rel.path_query.length);
        } else {
          // Relative has neither path nor query, only a fragment for instance, so base's path and
          // query stay whole.
          out.append(bpq.buf, bpq.length);
        }
        if (rel.fragment.length > 0) {
          out.push_back('#');
          out.append(rel.fragment.buf, rel.fragment.length);
        } else if (b.fragment.length > 0) {
          out.push_back('#');
          out.append(b.fragment.buf, b.fragment.length);
        }
      }
      // Starts behind the authority so that ".." cannot eat into the host. The length of out does
      // not change here; the resize then cuts it at the NUL left by a shortened path.
      RemoveDotSegments(&out[path_start], out.size() - path_start);
      out.resize(strlen(out.c_str()));
    }
    if (out.size() + 1 > room) return nullptr;
    return DupBytes(out.data(), out.size());
  } catch (const std::bad_alloc &) {
    return nullptr;
  }
}

// out is cleared before in is read, so the two must be different lists. The spans in in must point
// into its url_text, because they are carried over as offsets.
int UrlListCopy(const UrlList *in, UrlList *out) {
  out->count = 0;
  out->url_text = nullptr;
  out->parsed_urls = nullptr;
  if (!in->url_text || in->count <= 0 || !in->parsed_urls) return URI_PARSE_OK;
  size_t text_len = strlen(in->url_text);
  char *text = DupBytes(in->url_text, text_len);
  auto *urls = static_cast<ParsedUri *>(malloc(sizeof(ParsedUri) * static_cast<size_t>(in->count)));
  if (!text || !urls) {
    // Either allocation may have succeeded alone; free ignores the null one.
    free(text);
    free(urls);
    return UPNP_E_OUTOF_MEMORY;
  }
  auto move_span = [&](const MemSpan &from, MemSpan *to) {
    to->length = from.length;
    // A span 7 bytes into the old text lands 7 bytes into the new one. A null buf stays null, as
    // it has no offset.
    to->buf = from.buf ? text + (from.buf - in->url_text) : nullptr;
  };
  for (int k = 0; k < in->count; ++k) {
    const ParsedUri &src = in->parsed_urls[k];
    ParsedUri &dst = urls[k];
    dst.type = src.type;
    dst.path_type = src.path_type;
    move_span(src.scheme, &dst.scheme);
    move_span(src.path_query, &dst.path_query);
    move_span(src.fragment, &dst.fragment);
    move_span(src.host_port.text, &dst.host_port.text);
    dst.host_port.address = src.host_port.address;
  }
  out->url_text = text;
  out->parsed_urls = urls;
  out->count = in->count;
  return URI_PARSE_OK;
}

void UrlListFree(UrlList *list) {
  if (!list) return;
  free(list->url_text);
  free(list->parsed_urls);
  // With the pointers cleared, a repeated call frees nothing and the list reads as empty.
  list->url_text = nullptr;
  list->parsed_urls = nullptr;
  list->count = 0;
}

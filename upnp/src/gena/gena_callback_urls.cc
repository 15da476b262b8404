// gena_callback_urls.cc - the delivery URLs of a CALLBACK header.
//
// A subscriber names where its events go, and the device then connects
// there on its own.  Left unchecked that lets anyone on the network aim the
// device's requests at a third party, so a URL is kept only when it is a
// plain http URL of bounded length whose host is an IPv4 literal on the
// device's own subnet (no host name is ever looked up), neither the
// subnet's network nor its broadcast address, with a port that exists, and
// only the first few bracketed URLs are looked at.
#include <arpa/inet.h>
#include <strings.h>

#include <cstdlib>
#include <cstring>

#include "gena/gena_device.h"
#include "genlib/net/subnet.h"

namespace {

constexpr char kHttpPrefix[] = "http://";
constexpr size_t kHttpPrefixLength = sizeof kHttpPrefix - 1;

// Bytes of the candidate URL at text[0, length): up to the closing ">" or
// the end of the value.
size_t CandidateLength(const char *text, size_t length) {
  const void *close = std::memchr(text, '>', length);
  return close != nullptr ? static_cast<size_t>(static_cast<const char *>(close) - text) : length;
}

// Highest TCP port.
constexpr long kMaxPort = 65535;

// True when the candidate is an http URL whose authority is an IPv4
// literal with an optional port of at most kMaxPort.  Checked on the text,
// before any parse, so that a host name never reaches the resolver (and a
// port such as 99999 is not taken modulo 65536).
bool IsHttpIpv4Literal(const char *text, size_t length) {
  if (length <= kHttpPrefixLength || strncasecmp(text, kHttpPrefix, kHttpPrefixLength) != 0)
    return false;
  const char *authority = text + kHttpPrefixLength;
  const size_t rest = length - kHttpPrefixLength;
  size_t end = 0;
  while (end < rest && authority[end] != '/' && authority[end] != '?' && authority[end] != '#')
    ++end;
  size_t host_length = end;
  const void *colon = std::memchr(authority, ':', end);
  if (colon != nullptr) {
    host_length = static_cast<size_t>(static_cast<const char *>(colon) - authority);
    const char *port = authority + host_length + 1;
    const size_t port_length = end - host_length - 1;
    if (port_length == 0 || port_length > 5) return false;
    long value = 0;
    for (size_t i = 0; i < port_length; ++i) {
      if (port[i] < '0' || port[i] > '9') return false;
      value = value * 10 + (port[i] - '0');
    }
    if (value > kMaxPort) return false;
  }
  char host[INET_ADDRSTRLEN];
  if (host_length == 0 || host_length >= sizeof host) return false;
  std::memcpy(host, authority, host_length);
  host[host_length] = '\0';
  struct in_addr address;
  return inet_pton(AF_INET, host, &address) == 1;
}

// Parses and checks the candidate at value[k] (the character after a "<").
// True when it is to be kept, with *uri filled over text.
bool AcceptCandidate(const char *text, size_t length, const CallbackUrlPolicy *policy,
                     ParsedUri *uri) {
  const size_t candidate = CandidateLength(text, length);
  if (candidate > GENA_MAX_CALLBACK_URL_LENGTH) return false;
  if (!IsHttpIpv4Literal(text, candidate)) return false;
  if (ParseUri(text, candidate, uri) != URI_PARSE_OK) return false;
  if (uri->host_port.text.length == 0 || uri->host_port.address.ss_family != AF_INET) return false;
  const auto *address = reinterpret_cast<const struct sockaddr_in *>(&uri->host_port.address);
  return GenaCallbackAddressAllowed(address->sin_addr, policy);
}

}  // namespace

bool GenaCallbackAddressAllowed(struct in_addr address, const CallbackUrlPolicy *policy) {
  if (policy == nullptr) return false;
  if (!policy->has_mask) return address.s_addr == policy->peer.s_addr;
  if (!SameSubnetV4(address, policy->local, policy->mask)) return false;
  // The network and broadcast addresses name no single host (a NOTIFY to
  // the broadcast address would reach every host that routes it).  A /31 or
  // /32 has no such addresses: every address of it is a host.
  const uint32_t host_bits = ~ntohl(policy->mask.s_addr);
  if (host_bits < 3) return true;
  const uint32_t host = ntohl(address.s_addr) & host_bits;
  return host != 0 && host != host_bits;
}

void GenaCallbackPolicyFor(const char *serverIp, struct in_addr peer, CallbackUrlPolicy *policy) {
  std::memset(policy, 0, sizeof *policy);
  policy->peer = peer;
  if (serverIp != nullptr && inet_pton(AF_INET, serverIp, &policy->local) == 1 &&
      InterfaceNetmaskV4(policy->local, &policy->mask)) {
    policy->has_mask = 1;
  }
}

int GenaParseCallbackUrls(const MemSpan *value, UrlList *list, const CallbackUrlPolicy *policy) {
  UrlListFree(list);
  list->count = 0;
  list->url_text = nullptr;
  list->parsed_urls = nullptr;
  if (value == nullptr || value->buf == nullptr) return 0;
  const size_t length = value->length;

  // First pass: which candidates are kept (offsets of the character after
  // each "<").
  size_t offsets[GENA_MAX_CALLBACK_URLS];
  int kept = 0;
  int examined = 0;
  for (size_t k = 0; k + 1 < length && examined < GENA_MAX_CALLBACK_URLS; ++k) {
    if (value->buf[k] != '<') continue;
    ++examined;
    ParsedUri uri;
    if (AcceptCandidate(value->buf + k + 1, length - k - 1, policy, &uri)) offsets[kept++] = k + 1;
  }
  if (kept == 0) return 0;

  // Second pass over an owned copy, so the spans outlive the request.
  char *text = DupBytes(value->buf, length);
  auto *urls = static_cast<ParsedUri *>(std::calloc(static_cast<size_t>(kept), sizeof(ParsedUri)));
  if (text == nullptr || urls == nullptr) {
    std::free(text);
    std::free(urls);
    return UPNP_E_OUTOF_MEMORY;
  }
  int filled = 0;
  for (int i = 0; i < kept; ++i) {
    if (AcceptCandidate(text + offsets[i], length - offsets[i], policy, &urls[filled])) ++filled;
  }
  if (filled == 0) {
    std::free(text);
    std::free(urls);
    return 0;
  }
  list->count = filled;
  list->url_text = text;
  list->parsed_urls = urls;
  return filled;
}

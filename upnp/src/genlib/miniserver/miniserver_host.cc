// miniserver_host.cc - which HOST values the server answers.
//
// A web page can make a browser on the LAN send requests to the device under
// a name the page's owner controls, resolved to the device's address (DNS
// rebinding).  Such requests carry that name in HOST, while every UPnP peer
// uses the address from the device's URLs.  So only the server's own
// address, loopback addresses and "localhost" are answered.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <strings.h>

#include <cstring>
#include <string>

#include "genlib/miniserver/miniserver_intake.h"

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\0'; }

// True when text is empty or a port number.
bool IsPort(const std::string &text) {
  if (text.size() > 5) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool NamesThisHost(const std::string &host, const struct in_addr &server) {
  if (host.empty()) return false;
  if (strcasecmp(host.c_str(), "localhost") == 0 || strcasecmp(host.c_str(), "localhost.") == 0) {
    return true;
  }
  struct in_addr v4;
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) {
    return (ntohl(v4.s_addr) >> 24) == 127 || (server.s_addr != 0 && v4.s_addr == server.s_addr);
  }
  return false;
}

}  // namespace

bool MiniServerHostAllowed(const HttpMessage *request, const struct in_addr &server) {
  MemSpan value;
  if (HttpFindHeader(const_cast<HttpMessage *>(request), HEADER_HOST, &value) == nullptr)
    return true;
  size_t begin = 0;
  size_t end = value.length;
  while (begin < end && IsSpace(value.buf[begin])) ++begin;
  while (end > begin && IsSpace(value.buf[end - 1])) --end;
  if (begin == end) return true;  // an empty HOST names no host
  const std::string text(value.buf + begin, end - begin);

  if (text[0] == '[') {
    // An IPv6 literal: only the loopback address.
    const size_t close = text.find(']');
    if (close == std::string::npos) return false;
    const std::string rest = text.substr(close + 1);
    if (!rest.empty() && (rest[0] != ':' || !IsPort(rest.substr(1)))) return false;
    struct in6_addr v6;
    if (inet_pton(AF_INET6, text.substr(1, close - 1).c_str(), &v6) != 1) return false;
    return IN6_IS_ADDR_LOOPBACK(&v6) != 0;
  }
  const size_t colon = text.find(':');
  if (colon == std::string::npos) return NamesThisHost(text, server);
  if (!IsPort(text.substr(colon + 1))) return false;
  return NamesThisHost(text.substr(0, colon), server);
}

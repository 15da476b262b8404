// web_guard.cc - the access token and the Host check.
#include "web_guard.h"

#include <sys/random.h>

#include <cctype>
#include <cerrno>
#include <stdexcept>

namespace korvane_cli {

// Makes the access token and decides whether a request may be answered. Refusal checks the Host
// header, then the token from query or cookie, then the Origin of requests other than GET and
// HEAD, and returns the first reason found. The cookie name and accepted hosts are fixed from the
// port at construction, so the guard needs the port the server really listens on.
std::string NewAccessToken() {
  unsigned char bytes[16];
  size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error("no random bytes for the access token");
    got += static_cast<size_t>(n);
  }
  static const char kHex[] = "0123456789abcdef";
  std::string token;
  for (unsigned char b : bytes) {
    // High half first: the byte 0xA7 gives "a7".
    token += kHex[b >> 4];
    token += kHex[b & 15];
  }
  return token;
}

bool SameSecret(const std::string &a, const std::string &b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  // Differences are collected over the full length, with no early exit that would show how many
  // leading characters were right.
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

WebGuard::WebGuard(std::string token, const std::string &listenAddress, int port)
    : token_(std::move(token)), cookie_("korvane_token_" + std::to_string(port)) {
  const std::string p = ":" + std::to_string(port);
  // For port 8080 one entry is "localhost:8080"; a Host header without the port matches none of
  // them.
  hosts_ = {listenAddress + p, "localhost" + p, "127.0.0.1" + p};
}

bool WebGuard::TokenInQuery(const HttpRequest &request) const {
  return SameSecret(request.Param("token"), token_);
}

std::string WebGuard::Refusal(const HttpRequest &request) const {
  std::string host = request.Header("host");
  for (char &c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  bool hostOk = false;
  for (const std::string &h : hosts_) hostOk = hostOk || host == h;
  if (!hostOk) return "the Host header does not name this server";
  if (!TokenInQuery(request) && !SameSecret(request.Cookie(cookie_), token_))
    return "the access token is missing or wrong";
  // A missing Origin is accepted here, because clients other than browsers often send none; the
  // token was already required above.
  const std::string origin = request.Header("origin");
  if (request.method != "GET" && request.method != "HEAD" && !origin.empty()) {
    bool originOk = false;
    for (const std::string &h : hosts_) originOk = originOk || origin == "http://" + h;
    if (!originOk) return "the request comes from another site";
  }
  return std::string();
}

std::string WebGuard::CookieHeader() const {
  return cookie_ + "=" + token_ + "; Path=/; HttpOnly; SameSite=Strict";
}

}  // namespace korvane_cli

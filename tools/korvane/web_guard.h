// web_guard.h - who may use the page's server.
//
// The server drives the devices of the LAN for whoever reaches it, so every
// request must prove it comes from the user who started it:
//   - it carries the access token, 128 random bits (getrandom) printed with
//     the URL, as the query parameter "token" or the cookie
//     "korvane_token_PORT" that the server sets (HttpOnly, SameSite=Strict)
//     when the token comes in the query of the page's address, which it then
//     redirects to the address without it (so the token stays out of the
//     history); cookies do not tell ports apart, hence the port in the name,
//     for two servers side by side.  Any other page the browser shows knows
//     neither;
//   - its Host header names the server as the user reached it: the listen
//     address literal, "localhost" or "127.0.0.1", with the port.  A page of
//     another site whose name was made to resolve to this address (DNS
//     rebinding) sends its own name and is refused;
//   - a request that changes something (POST) and carries an Origin header
//     must come from the server's own origin.
// A request that fails is answered 403 before anything else is looked at.
#ifndef KORVANE_CLI_WEB_GUARD_H
#define KORVANE_CLI_WEB_GUARD_H

#include <string>
#include <vector>

#include "web_http.h"

namespace korvane_cli {

// 32 hexadecimal digits from the kernel's random source; throws when there
// is none.
std::string NewAccessToken();

class WebGuard {
 public:
  WebGuard(std::string token, const std::string &listenAddress, int port);

  // Empty when the request may go on, else why it is refused.
  std::string Refusal(const HttpRequest &request) const;
  // True when the token came in the query (the response sets the cookie).
  bool TokenInQuery(const HttpRequest &request) const;
  // The Set-Cookie value that carries the token.
  std::string CookieHeader() const;
  // The cookie's name: "korvane_token_PORT".
  const std::string &cookie() const { return cookie_; }
  const std::string &token() const { return token_; }
  // The Host values accepted.
  const std::vector<std::string> &hosts() const { return hosts_; }

 private:
  std::string token_;
  std::string cookie_;
  std::vector<std::string> hosts_;
};

// Compares in time independent of where the texts differ.
bool SameSecret(const std::string &a, const std::string &b);

}  // namespace korvane_cli

#endif  // KORVANE_CLI_WEB_GUARD_H

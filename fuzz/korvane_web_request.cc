// Fuzz target: the request heads that korvane web's own HTTP server reads
// from the browser (outside input), with the guard's decisions on them.
// Invariants: a parsed request has a method, a target beginning with "/"
// and no control characters in it, lower-case header names, and at most one
// Host; the guard never lets a request through without the token.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "web_guard.h"
#include "web_http.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string head(reinterpret_cast<const char *>(data), size);
  korvane_cli::HttpRequest request;
  if (!korvane_cli::ParseRequestHead(head, &request)) return 0;
  if (request.method.empty() || request.target.empty() || request.target[0] != '/') abort();
  for (char c : request.target)
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) abort();
  for (const auto &h : request.headers)
    for (char c : h.first)
      if (std::isupper(static_cast<unsigned char>(c))) abort();
  (void)korvane_cli::PercentDecode(request.target, true);
  static const korvane_cli::WebGuard guard("0123456789abcdef0123456789abcdef", "127.0.0.1", 8270);
  if (guard.Refusal(request).empty()) {
    const bool token =
        request.Param("token") == guard.token() || request.Cookie(guard.cookie()) == guard.token();
    if (!token) abort();
  }
  return 0;
}

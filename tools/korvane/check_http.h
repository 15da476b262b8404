// check_http.h - the checker's own HTTP/1.1 client: it sends exactly the
// request it is given and keeps the answer's bytes as they came, so that
// the rules can look at the status line, every header line, the length of
// the body and whether the server closed the connection after answering.
//
// One connection per request.  The request is sent without "Connection:
// close" (a server that closes must then say so); after a complete answer
// the client waits a moment for the server to close, and records whether it
// did.  Bodies are bounded (4 MiB); chunked bodies are decoded.
#ifndef KORVANE_CLI_CHECK_HTTP_H
#define KORVANE_CLI_CHECK_HTTP_H

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "check_rules.h"

namespace korvane_cli {
namespace check {

struct HttpUrl {
  bool ok = false;
  std::string host;  // without brackets
  int port = 80;
  std::string path;  // starts with "/"; "/" when the URL has none
};

// Reads an absolute http:// URL.
HttpUrl ParseHttpUrl(const std::string &url);

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct HttpAnswer {
  std::string method;
  std::string url;
  std::string error;  // set when no complete answer was read (connect, time-out, garbage)
  std::string status_line;
  int status = 0;
  HeaderList headers;               // in order; names as sent
  std::vector<std::string> faults;  // malformed status or header lines, bare LFs
  std::string body;                 // decoded when chunked
  bool chunked = false;
  bool has_length = false;
  long long length = -1;
  bool short_body = false;   // the server closed before CONTENT-LENGTH bytes came
  bool closed = false;       // the server closed after its answer
  bool close_known = false;  // closed is meaningful (the client waited, or saw the end)

  bool ok() const { return error.empty(); }
  // The value of the first header of that name (any case), trimmed; empty
  // when absent.
  std::string Header(const std::string &name) const;
  bool HasHeader(const std::string &name) const;
};

// Sends method to url with the extra headers (HOST and CONTENT-LENGTH are
// added) and body; waits at most timeoutSeconds.  waitForClose false skips
// the wait for the server's close (close_known stays false unless the
// close came with the answer).
HttpAnswer HttpExchange(const std::string &method, const std::string &url,
                        const HeaderList &headers, const std::string &body, int timeoutSeconds,
                        bool waitForClose = true);

// Reads bytes as the whole of what a server sent before it closed (the
// same reading as HttpExchange's; for tests and fuzzing).
HttpAnswer ParseHttpAnswer(const std::string &method, const std::string &bytes);

// Collects the answers of a whole check and applies the http rules to them.
class HttpLog {
 public:
  // Sends as HttpExchange does, records the answer and returns it.  The
  // wait for the server's close is dropped for a server that has kept
  // several connections open already.
  HttpAnswer Exchange(const std::string &method, const std::string &url, const HeaderList &headers,
                      const std::string &body, int timeoutSeconds);
  void Record(const HttpAnswer &answer);
  // One result per rule: a pass over all answers, or a failure per answer
  // that breaks it.
  void Evaluate(Results &results) const;

 private:
  std::vector<HttpAnswer> answers_;
  std::map<std::string, int> kept_open_;  // host:port -> connections left open
};

// Text helpers shared by the checks.
std::string Trim(const std::string &text);
std::string Lower(std::string text);
bool StartsWithNoCase(const std::string &text, const std::string &prefix);
bool EqualsNoCase(const std::string &a, const std::string &b);

}  // namespace check
}  // namespace korvane_cli

#endif  // KORVANE_CLI_CHECK_HTTP_H

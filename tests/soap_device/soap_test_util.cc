#include "soap_test_util.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <regex>

#include <gtest/gtest.h>

#include "genlib/net/http/httpreadwrite.h"

namespace soap_test {

ParsedRequest::ParsedRequest(const std::string &text) {
  HttpParserInitRequest(&parser_);
  status_ = HttpParserAppend(&parser_, text.data(), text.size());
  // The whole text must finish the parse in a single append. A failure here does not stop
  // construction, so the test still gets an object and can look at status().
  EXPECT_EQ(status_, PS_COMPLETE) << text;
}

ParsedRequest::~ParsedRequest() { HttpMessageDestroy(&parser_.msg); }

std::string RequestText(const std::string &method, const std::string &target,
                        const std::string &headers, const std::string &body) {
  return method + " " + target + " HTTP/1.1\r\nHOST: 127.0.0.1:49152\r\n" + headers +
         "CONTENT-LENGTH: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string Envelope(const std::string &inner) {
  return std::string(kEnvelopeOpening) + "<s:Body>" + inner + "</s:Body></s:Envelope>";
}

LoopbackPair::LoopbackPair() {
  SocketInfoInit(&server_, -1);
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  EXPECT_GE(listener, 0);
  // The port stays 0, so the kernel picks a free one; getsockname then reads it back into addr for
  // the connect below.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  EXPECT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&addr), len), 0);
  EXPECT_EQ(listen(listener, 1), 0);
  EXPECT_EQ(getsockname(listener, reinterpret_cast<sockaddr *>(&addr), &len), 0);
  client_ = socket(AF_INET, SOCK_STREAM, 0);
  // One thread can play both ends because the listen backlog completes the handshake before accept
  // is called.
  EXPECT_EQ(connect(client_, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
  sockaddr_storage peer{};
  socklen_t peer_len = sizeof peer;
  int accepted = accept(listener, reinterpret_cast<sockaddr *>(&peer), &peer_len);
  EXPECT_GE(accepted, 0);
  close(listener);
  SocketInfoInitWithPeer(&server_, accepted, &peer);
}

LoopbackPair::~LoopbackPair() {
  if (server_.socket >= 0) close(server_.socket);
  if (client_ >= 0) close(client_);
}

std::string LoopbackPair::Drain() {
  // Closing the server end is what ends the read loop below: the client reads end of file instead
  // of blocking. Setting -1 keeps the destructor from closing the same descriptor number again.
  if (server_.socket >= 0) {
    close(server_.socket);
    server_.socket = -1;
  }
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = read(client_, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  return out;
}

std::string Normalise(const std::string &response) {
  std::string out = response;
  static const std::regex date(
      "\r\nDATE: (Mon|Tue|Wed|Thu|Fri|Sat|Sun), [0-9]{2} "
      "(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2} "
      "GMT\r\n");
  std::smatch m;
  if (std::regex_search(out, m, date)) {
    out.replace(static_cast<size_t>(m.position(0)), static_cast<size_t>(m.length(0)),
                "\r\nDATE: <date>\r\n");
  } else {
    ADD_FAILURE() << "no DATE line in " << response;
  }
  char product[kHttpLineSize];
  HttpProductString(product, sizeof product);
  const std::string server = std::string("\r\nSERVER: ") + product;
  const size_t at = out.find(server);
  // An empty product text would match any SERVER line, so it counts as a failure. The search text
  // has no line ending after the product while the replacement has one, so the product text must
  // bring its own for the result to match ExpectedHead.
  if (at != std::string::npos && product[0] != '\0') {
    out.replace(at, server.size(), "\r\nSERVER: <server>\r\n");
  } else {
    ADD_FAILURE() << "no SERVER line with the product text in " << response;
  }
  return out;
}

std::string ExpectedHead(const std::string &status_line, size_t content_length) {
  return status_line + "\r\nCONTENT-LENGTH: " + std::to_string(content_length) +
         "\r\nAccept-Ranges: bytes\r\n"
         "CONTENT-TYPE: text/xml; charset=\"utf-8\"\r\n"
         "DATE: <date>\r\n"
         "EXT:\r\n"
         "SERVER: <server>\r\n"
         "X-User-Agent: tidewell\r\n" +
         // The connection ends with the answer: a 1.1 answer says so (at 1.0 it
         // is the default).
         (status_line.compare(0, 9, "HTTP/1.1 ") == 0 ? "CONNECTION: close\r\n" : "") + "\r\n";
}

// The four separator bytes stay with the head: "A\r\n\r\nB" gives end = 1, a head of 5 bytes and
// the body "B". Without a separator everything is head. Neither output may be the response string
// itself, which is read again after head is assigned.
void SplitResponse(const std::string &response, std::string *head, std::string *body) {
  const size_t end = response.find("\r\n\r\n");
  if (end == std::string::npos) {
    *head = response;
    body->clear();
    return;
  }
  *head = response.substr(0, end + 4);
  *body = response.substr(end + 4);
}

}  // namespace soap_test

// soap_test_util.h - helpers of the SOAP device tests: requests parsed from
// text, a connected loopback pair to capture what a sender writes, and the
// request and response texts the tests share.
#ifndef KORVANE_TESTS_SOAP_DEVICE_SOAP_TEST_UTIL_H
#define KORVANE_TESTS_SOAP_DEVICE_SOAP_TEST_UTIL_H

#include <string>

#include "genlib/net/http/httpparser.h"
#include "genlib/net/sock.h"

namespace soap_test {

constexpr char kSwitchPower1[] = "urn:schemas-upnp-org:service:SwitchPower:1";
constexpr char kControlNs[] = "urn:schemas-upnp-org:control-1-0";
constexpr char kEnvelopeOpening[] =
    "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
    "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">";

// A request parsed from its complete text.
class ParsedRequest {
 public:
  explicit ParsedRequest(const std::string &text);
  ~ParsedRequest();
  ParsedRequest(const ParsedRequest &) = delete;
  ParsedRequest &operator=(const ParsedRequest &) = delete;
  HttpMessage *msg() { return &parser_.msg; }
  HttpParser *parser() { return &parser_; }
  ParseStatus status() const { return status_; }

 private:
  HttpParser parser_;
  ParseStatus status_;
};

// The text of a request: method and target, the extra header lines (each
// ending in "\r\n"), then CONTENT-LENGTH and the body.
std::string RequestText(const std::string &method, const std::string &target,
                        const std::string &headers, const std::string &body);

// A SOAP body: the envelope with one Body holding inner.
std::string Envelope(const std::string &inner);

// A connected TCP pair on 127.0.0.1: the server end as a SocketInfo whose
// peer is the client end.
class LoopbackPair {
 public:
  LoopbackPair();
  ~LoopbackPair();
  LoopbackPair(const LoopbackPair &) = delete;
  LoopbackPair &operator=(const LoopbackPair &) = delete;
  SocketInfo *server() { return &server_; }
  // Closes the server end and returns everything the client end received.
  std::string Drain();

 private:
  SocketInfo server_;
  int client_ = -1;
};

// Replaces the value of the DATE line (which must look like an RFC 1123
// date) with "<date>" and the SERVER line's value with "<server>" after
// checking it is the library's product text.  Adds a test failure when
// either line is malformed.
std::string Normalise(const std::string &response);

// The header block every SOAP answer has, after Normalise.
std::string ExpectedHead(const std::string &status_line, size_t content_length);

// Splits a response into head (up to and including the blank line) and body.
void SplitResponse(const std::string &response, std::string *head, std::string *body);

}  // namespace soap_test

#endif  // KORVANE_TESTS_SOAP_DEVICE_SOAP_TEST_UTIL_H

// The client exchange under the SOAP calls: connecting within the budget
// and the bound on response bodies, which SOAP sets itself instead of the
// server's content-length limit.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "api/upnpapi.h"
#include "genlib/net/http/http_limits.h"
#include "genlib/net/http/httpreadwrite.h"
#include "scripted_device.h"
#include "upnp.h"

namespace {

using soap_cp_test::Answer;
using soap_cp_test::FullListener;
using soap_cp_test::ScriptedDevice;

// Value-initialisation zeroes the storage, so the fields not set here are zero. The port comes in
// host order and is converted here, so callers pass device.port() as it is.
sockaddr_storage Loopback(int port) {
  sockaddr_storage address{};
  auto *in = reinterpret_cast<sockaddr_in *>(&address);
  in->sin_family = AF_INET;
  in->sin_port = htons(static_cast<uint16_t>(port));
  in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

TEST(ClientConnect, ConnectsWithinTheBudgetAndKeepsTheBlockingMode) {
  ScriptedDevice device({Answer{"x"}});
  const sockaddr_storage address = Loopback(device.port());
  int sock = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  // Read before the connect, so that the comparison below notices a socket left in non-blocking
  // mode.
  const int flags = fcntl(sock, F_GETFL, 0);
  int budget = 10;
  ASSERT_EQ(HttpConnectSocket(sock, &address, &budget), UPNP_E_SUCCESS);
  // The budget is both input and output. What remains must stay above 0, because 0 would mean no
  // limit to the next step that uses it.
  EXPECT_GT(budget, 0);
  EXPECT_LE(budget, 10);
  EXPECT_EQ(fcntl(sock, F_GETFL, 0), flags);
  // The request is 14 characters plus two CRLF pairs, hence 18. MSG_NOSIGNAL makes a broken
  // connection fail the check instead of ending the process with SIGPIPE.
  EXPECT_EQ(send(sock, "GET / HTTP/1.1\r\n\r\n", 18, MSG_NOSIGNAL), 18);
  close(sock);

  // No limit (0) stays no limit.
  sock = socket(AF_INET, SOCK_STREAM, 0);
  // This needs a fresh socket, since a TCP socket that is already connected cannot be connected
  // again.
  budget = 0;
  EXPECT_EQ(HttpConnectSocket(sock, &address, &budget), UPNP_E_SUCCESS);
  EXPECT_EQ(budget, 0);
  close(sock);
}

TEST(ClientConnect, FailsOnRefusalExpiredBudgetAndSilence) {
  int port;
  {
    // The inner scope destroys the device before the connect and leaves only its port number,
    // where a refusal is then expected.
    ScriptedDevice gone({});
    port = gone.port();
  }
  sockaddr_storage address = Loopback(port);
  int sock = socket(AF_INET, SOCK_STREAM, 0);
  int budget = 5;
  EXPECT_EQ(HttpConnectSocket(sock, &address, &budget), UPNP_E_SOCKET_CONNECT);
  close(sock);

  FullListener black_hole;
  ASSERT_NE(black_hole.port(), 0);
  address = Loopback(black_hole.port());
  sock = socket(AF_INET, SOCK_STREAM, 0);
  // A negative budget is not the same as 0: it has run out and must fail, while 0 waits without
  // limit.
  budget = -1;  // already used up
  EXPECT_EQ(HttpConnectSocket(sock, &address, &budget), UPNP_E_SOCKET_CONNECT);
  budget = 1;
  EXPECT_EQ(HttpConnectSocket(sock, &address, &budget), UPNP_E_SOCKET_CONNECT);
  close(sock);

  // The same silence, now through a whole exchange with a timeout of 1: the connect error must
  // come back unchanged.
  ParsedUri destination;
  const std::string url = black_hole.Url("/x");
  ASSERT_EQ(HttpFixUrlString(url.c_str(), url.size(), &destination), UPNP_E_SUCCESS);
  HttpParser response;
  EXPECT_EQ(HttpExchangeRequest(&destination, "GET /x HTTP/1.1\r\n\r\n", 19, HTTP_METHOD_GET, 1,
                                &response),
            UPNP_E_SOCKET_CONNECT);
  // A failed connect still leaves the message initialised, so a caller can destroy the response
  // whatever the result was.
  EXPECT_EQ(response.msg.initialized, 1);
  HttpMessageDestroy(&response.msg);
}

TEST(ClientExchange, ResponseBodiesAreBoundByTheGivenLimit) {
  // The cases below are multiples of the default, so they mean something only while the global
  // limit still has that value.
  ASSERT_EQ(MaxContentLength, static_cast<size_t>(DEFAULT_MAX_CONTENT_LENGTH));
  // The bound is inclusive: a body of exactly kHttpMaxClientResponseBody bytes passes and one byte
  // more fails. The first case passes at 20 times the server's limit, which shows that the limit
  // given to the call replaces the global one.
  struct Case {
    const char *what;
    size_t length;
    int rc;
  } cases[] = {
      {"above the server's limit", DEFAULT_MAX_CONTENT_LENGTH * 20, UPNP_E_SUCCESS},
      {"at the client bound", kHttpMaxClientResponseBody, UPNP_E_SUCCESS},
      {"above the client bound", kHttpMaxClientResponseBody + 1, UPNP_E_OUTOF_BOUNDS},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets its own device, because the script holds a single answer.
    ScriptedDevice device(
        {Answer{soap_cp_test::Response("200 OK", "", std::string(c.length, 'a'))}});
    ParsedUri destination;
    const std::string url = device.Url("/x");
    ASSERT_EQ(HttpFixUrlString(url.c_str(), url.size(), &destination), UPNP_E_SUCCESS);
    HttpParser response;
    EXPECT_EQ(
        HttpExchangeRequestLimited(&destination, "GET /x HTTP/1.1\r\n\r\n", 19, HTTP_METHOD_GET, 30,
                                   kHttpMaxClientResponseBody, &response),
        c.rc);
    if (c.rc == UPNP_E_SUCCESS) {
      EXPECT_EQ(response.msg.entity.length, c.length);
    }
    HttpMessageDestroy(&response.msg);
  }
  // The plain exchange keeps the server's limit.
  ScriptedDevice device({Answer{
      soap_cp_test::Response("200 OK", "", std::string(DEFAULT_MAX_CONTENT_LENGTH + 1, 'a'))}});
  ParsedUri destination;
  const std::string url = device.Url("/x");
  ASSERT_EQ(HttpFixUrlString(url.c_str(), url.size(), &destination), UPNP_E_SUCCESS);
  HttpParser response;
  // One byte over the default is already too much here, although the loop accepted far more with
  // an explicit limit.
  EXPECT_EQ(HttpExchangeRequest(&destination, "GET /x HTTP/1.1\r\n\r\n", 19, HTTP_METHOD_GET, 30,
                                &response),
            UPNP_E_OUTOF_BOUNDS);
  HttpMessageDestroy(&response.msg);
}

}  // namespace

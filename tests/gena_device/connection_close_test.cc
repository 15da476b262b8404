// Every answer of the library's server is followed by the server closing the
// connection, and an HTTP/1.1 answer says so with "CONNECTION: close": a
// keep-alive client (Node's agent, for one) otherwise sends its next request
// on the same socket and meets a closed connection.  One table over the
// description, SOAP and GENA answers of a device registered through the
// public calls; each row is one request on a fresh connection.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/private_network.h"
#include "gena_harness.h"

namespace {

using gena_test::HttpText;

constexpr char kServiceType[] = "urn:schemas-upnp-org:service:SwitchPower:1";

// The device application: GetStatus is answered, any other action refused
// with 402; subscriptions are accepted.
int Callback(int type, void *event, void *cookie) {
  if (type == UPNP_EV_ACTION_REQUEST) {
    auto *r = static_cast<ActionRequestRecord *>(event);
    if (std::strcmp(r->RequestedAction, "GetStatus") == 0) {
      r->ActionResult = UpnpMakeActionResponse("GetStatus", kServiceType, 1, "ResultStatus", "1");
    } else {
      r->ErrCode = 402;
      std::strcpy(r->ErrorDescription, "Invalid Args");
    }
    return 0;
  }
  return gena_test::DeviceApp::Callback(type, event, cookie);
}

// What came back on one connection: the answer, and whether the server
// closed the connection after it (rather than the wait running out).
struct Outcome {
  HttpText answer;
  bool closed = false;
};

Outcome Exchange(const std::string &request) {
  Outcome out;
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(UpnpGetServerPort());
  inet_pton(AF_INET, ServerIpAddress, &a.sin_addr);
  std::string text;
  if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
      send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
          static_cast<ssize_t>(request.size())) {
    char buf[4096];
    for (;;) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 20000) <= 0) break;
      const ssize_t n = recv(fd, buf, sizeof buf, 0);
      if (n <= 0) {
        out.closed = n == 0;
        break;
      }
      text.append(buf, static_cast<size_t>(n));
    }
  }
  close(fd);
  out.answer = gena_test::ParseHttp(text);
  return out;
}

std::string HostLine() {
  return "HOST: " + std::string(ServerIpAddress) + ":" + std::to_string(UpnpGetServerPort()) +
         "\r\n";
}

std::string SoapRequest(const std::string &action, const std::string &version = "1.1") {
  const std::string body =
      "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
      "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body><u:" +
      action + " xmlns:u=\"" + kServiceType + "\"></u:" + action + "></s:Body></s:Envelope>";
  return "POST /upnp/control/switch HTTP/" + version + "\r\n" + HostLine() +
         "CONTENT-TYPE: text/xml; charset=\"utf-8\"\r\nCONTENT-LENGTH: " +
         std::to_string(body.size()) + "\r\nSOAPACTION: \"" + kServiceType + "#" + action +
         "\"\r\n\r\n" + body;
}

std::string GenaRequest(const std::string &method, const std::string &headers) {
  return method + " " + gena_test::kEventPath + " HTTP/1.1\r\n" + HostLine() + headers + "\r\n";
}

TEST(ConnectionClose, EveryAnswerAfterWhichTheServerClosesSaysSo) {
  KORVANE_REQUIRE_PRIVATE_NETWORK();
  ASSERT_EQ(UPNP_E_SUCCESS, UpnpInit("127.0.0.1", 0));
  gena_test::DeviceApp app;
  const std::string xml = gena_test::Description();
  ASSERT_EQ(UPNP_E_SUCCESS, UpnpRegisterRootDevice2(DESC_TYPE_BUFFER, xml.c_str(), xml.size(), 1,
                                                    Callback, &app, &app.handle));
  gena_test::EventSink sink;
  std::string sid;  // of the subscription the SUBSCRIBE row makes

  struct Row {
    const char *what;
    std::function<std::string()> request;
    int status;
    bool saysClose;  // false: an HTTP/1.0 answer, where closing is the default
  };
  const std::vector<Row> rows = {
      {"description GET", [] { return "GET /description.xml HTTP/1.1\r\n" + HostLine() + "\r\n"; },
       200, true},
      {"SOAP action answered", [] { return SoapRequest("GetStatus"); }, 200, true},
      {"SOAP fault", [] { return SoapRequest("SetTarget"); }, 500, true},
      {"SUBSCRIBE",
       [&] {
         return GenaRequest("SUBSCRIBE",
                            "CALLBACK: <http://127.0.0.1:" + std::to_string(sink.port()) +
                                "/event>\r\nNT: upnp:event\r\n"
                                "TIMEOUT: Second-1800\r\n");
       },
       200, true},
      {"renewal",
       [&] { return GenaRequest("SUBSCRIBE", "SID: " + sid + "\r\nTIMEOUT: Second-1800\r\n"); },
       200, true},
      {"UNSUBSCRIBE", [&] { return GenaRequest("UNSUBSCRIBE", "SID: " + sid + "\r\n"); }, 200,
       true},
      {"412 for an unknown SID", [&] { return GenaRequest("UNSUBSCRIBE", "SID: " + sid + "\r\n"); },
       412, true},
      {"SOAP answer to HTTP/1.0", [] { return SoapRequest("GetStatus", "1.0"); }, 200, false},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    const Outcome out = Exchange(row.request());
    EXPECT_EQ(row.status, out.answer.status) << out.answer.firstLine;
    EXPECT_TRUE(out.closed) << "the server kept the connection";
    if (row.saysClose) {
      EXPECT_EQ("close", out.answer.Header("CONNECTION"));
    } else {
      EXPECT_FALSE(out.answer.Has("CONNECTION"));
    }
    if (sid.empty() && out.answer.Has("SID")) sid = out.answer.Header("SID");
  }
  EXPECT_EQ(UPNP_E_SUCCESS, UpnpUnRegisterRootDevice(app.handle));
  EXPECT_EQ(UPNP_E_SUCCESS, UpnpFinish());
}

}  // namespace

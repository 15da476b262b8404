// The control point calls end to end: actions, state variable queries and
// subscriptions through the public calls to a device of the library's own,
// registered in the same process, and to a scripted SOAP server that shows
// what went on the wire.  These tests need the SOAP and GENA control point
// code: they skip while the calls behind the API still refuse every
// well-formed request.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ctrlpt_harness.h"
#include "upnp.h"

namespace {

using cp_test::Completion;
using cp_test::kServiceType;
using cp_test::Sink;

// A SOAP server on 127.0.0.1 answering every request with a fixed success
// response, keeping each request's text.
class ScriptedSoapServer {
 public:
  // The port in the zeroed address stays 0, so the kernel picks a free one and getsockname reads
  // it back into port_. The socket is already listening when the constructor returns, so a client
  // that connects before Serve first polls waits in the backlog instead of being refused.
  ScriptedSoapServer() {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    socklen_t len = sizeof a;
    EXPECT_EQ(0, bind(listener_, reinterpret_cast<sockaddr *>(&a), len));
    EXPECT_EQ(0, listen(listener_, 16));
    getsockname(listener_, reinterpret_cast<sockaddr *>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  // The order matters: the flag ends the loop in Serve, join waits for a request still being
  // handled, and only then is the listener closed, so the thread never polls a descriptor that is
  // gone. An idle server notices the flag within one 50 ms poll.
  ~ScriptedSoapServer() {
    stop_ = true;
    thread_.join();
    close(listener_);
  }
  ScriptedSoapServer(const ScriptedSoapServer &) = delete;
  ScriptedSoapServer &operator=(const ScriptedSoapServer &) = delete;

  std::string Url(const std::string &path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  // Returns a copy taken under the lock, so the caller can index it while the server thread goes
  // on appending.
  std::vector<std::string> Requests() {
    std::lock_guard<std::mutex> lock(mu_);
    return requests_;
  }

 private:
  // Handles one connection at a time, so requests_ is in the order of acceptance. Each request is
  // stored before its response is sent: a client that has its answer can rely on finding its
  // request in Requests().
  void Serve() {
    while (!stop_) {
      pollfd p{listener_, POLLIN, 0};
      // A timeout and an error both lead back to the check of stop_; blocking in accept instead
      // would leave the destructor waiting in join.
      if (poll(&p, 1, 50) <= 0) continue;
      const int fd = accept(listener_, nullptr, nullptr);
      if (fd < 0) continue;
      const std::string request = ReadRequest(fd);
      {
        std::lock_guard<std::mutex> lock(mu_);
        requests_.push_back(request);
      }
      const std::string response = ResponseFor(request);
      // MSG_NOSIGNAL turns a client that has already hung up into a failed send; a SIGPIPE would
      // end the whole test process.
      send(fd, response.data(), response.size(), MSG_NOSIGNAL);
      close(fd);
    }
  }

  // The head and a body of CONTENT-LENGTH bytes (or up to the end of the
  // envelope); stops after 20 s without a byte.
  static std::string ReadRequest(int fd) {
    std::string text;
    char buf[4096];
    for (;;) {
      // Searched again from the start after every recv, because the blank line may arrive split
      // over two reads.
      const size_t end = text.find("\r\n\r\n");
      if (end != std::string::npos) {
        std::string head = text.substr(0, end);
        // Only this copy is upper-cased, to find the field name in any case; the text returned
        // stays as it was sent. The cast to unsigned char is needed because toupper is undefined
        // for negative values.
        for (char &ch : head) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        const size_t at = head.find("\r\nCONTENT-LENGTH:");
        if (at != std::string::npos) {
          // 17 is the length of the searched string: CR LF, the 14 characters of the name and the
          // colon. strtoul skips the blanks before the number itself.
          const size_t length = std::strtoul(head.c_str() + at + 17, nullptr, 10);
          // The 4 is the blank line's CR LF CR LF. With a head of 200 bytes and a length of 50,
          // the request is complete at 254 bytes.
          if (text.size() >= end + 4 + length) return text;
        } else if (text.find("Envelope>", end) != std::string::npos) {
          // Without a length the closing tag marks the end. An opening tag with attributes does
          // not match, as a space and not the bracket follows its name.
          return text;
        }
      }
      pollfd p{fd, POLLIN, 0};
      // On a timeout, a closed connection or an error, whatever has arrived is returned, so Serve
      // still records a partial request and the test can show it.
      if (poll(&p, 1, 20000) <= 0) return text;
      const ssize_t n = recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return text;
      text.append(buf, static_cast<size_t>(n));
    }
  }

  // Chosen by a plain search of the whole request: one that mentions QueryStateVariable gets the
  // value 1, and everything else gets an empty SetTargetResponse, whatever action it names.
  static std::string ResponseFor(const std::string &request) {
    const std::string inner =
        request.find("QueryStateVariable") != std::string::npos
            ? "<u:QueryStateVariableResponse xmlns:u=\"urn:schemas-upnp-org:control-1-0\">"
              "<return>1</return></u:QueryStateVariableResponse>"
            : std::string("<u:SetTargetResponse xmlns:u=\"") + kServiceType +
                  "\"></u:SetTargetResponse>";
    const std::string body =
        "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
        "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body>" +
        inner + "</s:Body></s:Envelope>";
    return "HTTP/1.1 200 OK\r\nCONTENT-LENGTH: " + std::to_string(body.size()) +
           "\r\nCONTENT-TYPE: text/xml; charset=\"utf-8\"\r\nEXT:\r\n"
           "SERVER: Linux/6.1 UPnP/1.0 scripted/1.0\r\nCONNECTION: close\r\n\r\n" +
           body;
  }

  int listener_ = -1;
  uint16_t port_ = 0;
  // Written by the thread that destroys the server and read by Serve, hence atomic.
  std::atomic<bool> stop_{false};
  std::thread thread_;
  // Guards requests_, which the server thread fills and the test thread copies.
  std::mutex mu_;
  std::vector<std::string> requests_;
};

// The path of a request's first line.
std::string PathOf(const std::string &request) {
  // For "POST /probe HTTP/1.1" the blanks are at 4 and 11, so 6 characters from position 5 are
  // returned: "/probe". With no blank at all, from + 1 wraps to 0, which is harmless because both
  // results are checked before use.
  const size_t from = request.find(' ');
  const size_t to = request.find(' ', from + 1);
  if (from == std::string::npos || to == std::string::npos) return "(no request line)";
  return request.substr(from + 1, to - from - 1);
}

// The text between <name> and </name> in printed, or "(missing)".
std::string ValueIn(const std::string &printed, const std::string &name) {
  // Matches only a tag without attributes. In "<ResultStatus>1</ResultStatus>" the opening tag is
  // 14 characters and the closing one starts at 15, which leaves the single character "1".
  const std::string open = "<" + name + ">";
  const size_t from = printed.find(open);
  if (from == std::string::npos) return "(missing)";
  const size_t to = printed.find("</" + name + ">", from);
  return printed.substr(from + open.size(), to - from - open.size());
}

class EndToEndTest : public cp_test::ControlPointTest {};

// The first action sets the target to "1", and the later query, GetStatus and the asynchronous
// query all expect that value, so the steps cannot be reordered.
TEST_F(EndToEndTest, ActionsAndQueriesReachTheDevice) {
  RegisterDevice();
  const std::string url = ControlUrl();
  YDOM_Document *on = cp_test::SetTargetAction("1");
  YDOM_Document *response = nullptr;
  const int set = UpnpSendAction(client_, url.c_str(), kServiceType, nullptr, on, &response);
  // Freed before the skip check, which may leave the test here.
  ydomDocument_free(on);
  SKIP_UNLESS_PROTOCOL_MERGED(set);
  ASSERT_EQ(UPNP_E_SUCCESS, set);
  ASSERT_NE(nullptr, response);
  EXPECT_NE(std::string::npos, cp_test::Print(response).find("SetTargetResponse"));
  ydomDocument_free(response);

  DOMString value = nullptr;
  ASSERT_EQ(UPNP_E_SUCCESS, UpnpGetServiceVarStatus(client_, url.c_str(), "Status", &value));
  ASSERT_NE(nullptr, value);
  EXPECT_STREQ("1", value);
  ydomFreeDOMString(value);

  // A fault's UPnP error code is the synchronous result.
  YDOM_Document *refuse = UpnpMakeAction("Refuse", kServiceType, 0, nullptr);
  // The previous document is already freed; a stale pointer would be freed a second time below if
  // the refused call left it untouched.
  response = nullptr;
  EXPECT_EQ(402, UpnpSendAction(client_, url.c_str(), kServiceType, nullptr, refuse, &response));
  ydomDocument_free(response);

  // The same asynchronously: one completion each, with the response.
  int cookies[3];
  // Only the addresses of the cookies matter. The three completions may arrive in any order, so
  // the loop below tells them apart by address and not by position.
  YDOM_Document *status = UpnpMakeAction("GetStatus", kServiceType, 0, nullptr);
  ASSERT_EQ(UPNP_E_SUCCESS, UpnpSendActionAsync(client_, url.c_str(), kServiceType, nullptr, status,
                                                Sink::Callback, &cookies[0]));
  ASSERT_EQ(UPNP_E_SUCCESS, UpnpGetServiceVarStatusAsync(client_, url.c_str(), "Status",
                                                         Sink::Callback, &cookies[1]));
  // Success here means only that the job was queued; the device's 402 arrives as errCode of the
  // completion.
  ASSERT_EQ(UPNP_E_SUCCESS, UpnpSendActionAsync(client_, url.c_str(), kServiceType, nullptr, refuse,
                                                Sink::Callback, &cookies[2]));
  // The documents can go while the jobs may still be queued, because queued actions hold their own
  // copies.
  ydomDocument_free(status);
  ydomDocument_free(refuse);
  ASSERT_TRUE(Sink::Get().WaitFor(3));
  for (const Completion &c : Sink::Get().Received()) {
    EXPECT_EQ(url, c.ctrlUrl);
    if (c.cookie == &cookies[0]) {
      EXPECT_EQ(UPNP_EV_ACTION_COMPLETE, c.eventType);
      EXPECT_EQ(UPNP_E_SUCCESS, c.errCode);
      ASSERT_TRUE(c.hasActionResult);
      EXPECT_EQ("1", ValueIn(c.actionResult, "ResultStatus")) << c.actionResult;
      EXPECT_NE(std::string::npos, c.actionRequest.find("GetStatus"));
    } else if (c.cookie == &cookies[1]) {
      EXPECT_EQ(UPNP_EV_VAR_COMPLETE, c.eventType);
      EXPECT_EQ(UPNP_E_SUCCESS, c.errCode);
      EXPECT_EQ("Status", c.stateVarName);
      ASSERT_TRUE(c.hasCurrentVal);
      EXPECT_EQ("1", c.currentVal);
    } else {
      // Also catches a completion with a foreign cookie, since whatever is not one of the first
      // two must be the third.
      EXPECT_EQ(&cookies[2], c.cookie);
      EXPECT_EQ(UPNP_EV_ACTION_COMPLETE, c.eventType);
      EXPECT_EQ(402, c.errCode);
      EXPECT_FALSE(c.hasActionResult);
    }
  }
  EXPECT_EQ(0, HandleCompletions());
}

// What the asynchronous calls put on the wire: the SOAP header of
// UpnpSendActionExAsync, and URLs longer than a record's field whole.
TEST_F(EndToEndTest, HeaderAndWholeUrlGoOnTheWire) {
  ScriptedSoapServer server;
  YDOM_Document *action = cp_test::SetTargetAction("1");
  YDOM_Document *header = cp_test::HeaderDoc("sent-by-the-async-call");
  YDOM_Document *response = nullptr;
  // The synchronous call serves as the reference: its result is what both asynchronous completions
  // must report, and its request takes the first place in the server's list.
  const int probe = UpnpSendActionEx(client_, server.Url("/probe").c_str(), kServiceType, nullptr,
                                     header, action, &response);
  ydomDocument_free(response);
  if (probe == UPNP_E_INTERNAL_ERROR) {
    ydomDocument_free(action);
    ydomDocument_free(header);
  }
  SKIP_UNLESS_PROTOCOL_MERGED(probe);

  // 301 characters with the slash, so the URL exceeds the 255 characters that a completion record
  // is checked for below.
  const std::string longPath = "/" + std::string(300, 'p');
  int cookies[2];
  ASSERT_EQ(UPNP_E_SUCCESS,
            UpnpSendActionExAsync(client_, server.Url("/with-header").c_str(), kServiceType,
                                  nullptr, header, action, Sink::Callback, &cookies[0]));
  ydomDocument_free(header);
  // Waiting before the next call fixes the order of requests and completions, on which the indexes
  // below depend.
  ASSERT_TRUE(Sink::Get().WaitFor(1));
  ASSERT_EQ(UPNP_E_SUCCESS, UpnpSendActionAsync(client_, server.Url(longPath).c_str(), kServiceType,
                                                nullptr, action, Sink::Callback, &cookies[1]));
  ydomDocument_free(action);
  ASSERT_TRUE(Sink::Get().WaitFor(2));

  const auto requests = server.Requests();
  ASSERT_EQ(3u, requests.size());
  EXPECT_EQ("/with-header", PathOf(requests[1]));
  const std::string &withHeader = requests[1];
  const size_t token = withHeader.find("sent-by-the-async-call");
  ASSERT_NE(std::string::npos, token) << withHeader;
  // Searching backwards from the token finds a Header before it, and the next check finds the
  // first Body after it: together they place the token inside the SOAP header.
  EXPECT_NE(std::string::npos, withHeader.rfind("Header", token)) << withHeader;
  EXPECT_LT(token, withHeader.find("Body")) << withHeader;
  EXPECT_EQ(longPath, PathOf(requests[2]));

  const auto all = Sink::Get().Received();
  EXPECT_EQ(probe, all[0].errCode);
  EXPECT_EQ(probe, all[1].errCode);
  // The record holds the first 255 characters of the URL, although the request line above carried
  // the path whole.
  EXPECT_EQ(server.Url(longPath).substr(0, 255), all[1].ctrlUrl);
}

// Each asynchronous call is waited for before the next, because each needs the subscription state
// the last one left. This also fixes the order of the completions, so one cookie serves all three
// and they are told apart by index.
TEST_F(EndToEndTest, SubscriptionsWithTheDevice) {
  RegisterDevice();
  const std::string url = EventUrl();
  // Both input and output: the call is given the wanted seconds and leaves the granted ones here.
  int timeout = 1800;
  Upnp_SID sid;
  const int subscribed = UpnpSubscribe(client_, url.c_str(), &timeout, sid);
  SKIP_UNLESS_PROTOCOL_MERGED(subscribed);
  ASSERT_EQ(UPNP_E_SUCCESS, subscribed);
  EXPECT_EQ(0, std::strncmp(sid, "uuid:", 5)) << sid;
  EXPECT_GT(timeout, 0);

  int cookie = 0;
  ASSERT_EQ(UPNP_E_SUCCESS,
            UpnpRenewSubscriptionAsync(client_, 1800, sid, Sink::Callback, &cookie));
  ASSERT_TRUE(Sink::Get().WaitFor(1));
  ASSERT_EQ(UPNP_E_SUCCESS, UpnpUnSubscribeAsync(client_, sid, Sink::Callback, &cookie));
  ASSERT_TRUE(Sink::Get().WaitFor(2));
  // -1 asks for a subscription without end; the device may grant that or a finite time, so both
  // are accepted below.
  ASSERT_EQ(UPNP_E_SUCCESS, UpnpSubscribeAsync(client_, url.c_str(), -1, Sink::Callback, &cookie));
  ASSERT_TRUE(Sink::Get().WaitFor(3));
  const auto all = Sink::Get().Received();

  EXPECT_EQ(UPNP_EV_RENEWAL_COMPLETE, all[0].eventType);
  EXPECT_EQ(UPNP_E_SUCCESS, all[0].errCode);
  EXPECT_EQ(std::string(sid), all[0].sid);
  EXPECT_GT(all[0].timeOut, 0);
  EXPECT_EQ("", all[0].publisherUrl);

  EXPECT_EQ(UPNP_EV_UNSUBSCRIBE_COMPLETE, all[1].eventType);
  EXPECT_EQ(UPNP_E_SUCCESS, all[1].errCode);
  EXPECT_EQ(std::string(sid), all[1].sid);
  EXPECT_EQ(0, all[1].timeOut);
  EXPECT_EQ("", all[1].publisherUrl);
  // The subscription is gone.
  EXPECT_EQ(UPNP_E_INVALID_SID, UpnpUnSubscribe(client_, sid));

  EXPECT_EQ(UPNP_EV_SUBSCRIBE_COMPLETE, all[2].eventType);
  EXPECT_EQ(UPNP_E_SUCCESS, all[2].errCode);
  EXPECT_EQ(url, all[2].publisherUrl);
  EXPECT_EQ(0, all[2].sid.compare(0, 5, "uuid:")) << all[2].sid;
  EXPECT_NE(std::string(sid), all[2].sid);
  EXPECT_TRUE(all[2].timeOut == -1 || all[2].timeOut > 0) << all[2].timeOut;
  // Renewing and then cancelling with the SID from the completion shows that it names a live
  // subscription, and leaves none behind.
  timeout = 300;
  EXPECT_EQ(UPNP_E_SUCCESS, UpnpRenewSubscription(client_, &timeout, all[2].sid.c_str()));
  EXPECT_EQ(UPNP_E_SUCCESS, UpnpUnSubscribe(client_, all[2].sid.c_str()));
  EXPECT_EQ(0, HandleCompletions());
}

}  // namespace

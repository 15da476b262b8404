// The C++ layer's calls against a scripted device: every fault comes back
// with its code and the device's errorDescription (unescaped), whatever the
// code; answers that are not SOAP are refused with their reason; a device
// that answers 405 gets the request again as M-POST; the whole exchange
// ends at its time budget.  The device is a small HTTP server on 127.0.0.1
// in the test process.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "korvane.hpp"

namespace {

// Answers each request by its path with fixed bytes; a path without an
// answer is read and never answered (until the server goes).
class ScriptedDevice {
 public:
  // The zeroed address leaves sin_port at 0, so the kernel picks a free port and test runs in
  // parallel don't collide; getsockname then writes the chosen port back into a. If a step fails,
  // the constructor returns with port_ still 0 and no thread started.
  ScriptedDevice() {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    if (bind(listener_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
        listen(listener_, 16) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr *>(&a), &length) != 0)
      return;
    port_ = ntohs(a.sin_port);
    // Starts last, once the socket listens and port_ is set, so a client that uses Url() can
    // connect even before Serve reaches accept.
    thread_ = std::thread([this] { Serve(); });
  }
  // The order matters: stop_ is set first, shutdown then wakes a Serve blocked in accept, and the
  // join follows. held_ is read without the lock, which is sound because the thread that fills it
  // has ended by then. A constructor that gave up early leaves nothing to join.
  ~ScriptedDevice() {
    stop_ = true;
    shutdown(listener_, SHUT_RDWR);
    close(listener_);
    if (thread_.joinable()) thread_.join();
    for (int fd : held_) close(fd);
  }
  // A second answer for the same path replaces the first. A key of the form "405:" plus a path is
  // not a path of its own: it holds what Serve sends for that path to a request that is not an
  // M-POST.
  void Answer(const std::string &path, const std::string &response) {
    std::lock_guard<std::mutex> lock(mu_);
    answers_[path] = response;
  }
  std::string Url(const std::string &path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  // Returns a copy made under the lock, so a test can walk it while the server thread goes on
  // appending.
  std::vector<std::string> Requests() {
    std::lock_guard<std::mutex> lock(mu_);
    return requests_;
  }

 private:
  // Handles one connection at a time and one request per connection, then closes it.
  void Serve() {
    while (!stop_) {
      const int fd = accept(listener_, nullptr, nullptr);
      if (fd < 0) return;
      std::string request;
      char buffer[4096];
      size_t need = std::string::npos;
      // The total size is unknown until both the blank line and the length header have arrived, so
      // need stays npos and reading goes on. With the blank line at offset 200 and a length of
      // 350, need becomes 200 + 4 + 350 = 554.
      while (need == std::string::npos || request.size() < need) {
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        request.append(buffer, static_cast<size_t>(n));
        const size_t head = request.find("\r\n\r\n");
        // The search is case sensitive and the text is 16 characters long, hence cl + 16 below;
        // stoul stops at the carriage return after the digits.
        const size_t cl = request.find("CONTENT-LENGTH: ");
        if (head != std::string::npos && cl != std::string::npos)
          need = head + 4 + std::stoul(request.substr(cl + 16));
      }
      const size_t space = request.find(' ');
      // Takes what stands between the first two spaces: in "POST /ctl/402 HTTP/1.1" they are at 4
      // and 13, which gives the 8 characters from 5, "/ctl/402".
      const std::string path = request.substr(space + 1, request.find(' ', space + 1) - space - 1);
      std::string response;
      {
        std::lock_guard<std::mutex> lock(mu_);
        // Recorded before the answer goes out, so a test whose call has returned with an answer
        // finds its request in Requests().
        requests_.push_back(request);
        auto it = answers_.find(path);
        if (it == answers_.end()) {
          // The connection stays open and the loop moves on to the next accept, so the client sees
          // silence instead of a close, and other paths are still served.
          held_.push_back(fd);
          continue;
        }
        response = it->second;
        // This is reached after the plain path was found, so a 405 script needs both keys. Without
        // the plain one the connection would be held instead.
        if (request.compare(0, 7, "M-POST ") != 0 && answers_.count("405:" + path) != 0)
          response = answers_["405:" + path];
      }
      (void)send(fd, response.data(), response.size(), MSG_NOSIGNAL);
      close(fd);
    }
  }

  int listener_ = -1;
  int port_ = 0;
  // Atomic because the destructor sets it on the test's thread while Serve reads it on its own.
  std::atomic<bool> stop_{false};
  // Guards answers_ and requests_, which the test's thread and the server thread share.
  std::mutex mu_;
  std::map<std::string, std::string> answers_;
  std::vector<std::string> requests_;
  std::vector<int> held_;
  std::thread thread_;
};

// The length is counted from the body in bytes, so an empty body is announced as 0.
std::string Http(const std::string &status, const std::string &body,
                 const std::string &type = "text/xml; charset=\"utf-8\"") {
  return "HTTP/1.1 " + status + "\r\nContent-Type: " + type +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The body goes in as it stands; the caller does any escaping.
std::string Envelope(const std::string &body) {
  return "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
         "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body>" +
         body + "</s:Body></s:Envelope>";
}

// The description is inserted verbatim, so entities and CDATA sections reach the client undecoded
// and decoding them is left to the layer.
std::string Fault(int code, const std::string &escaped) {
  return Http(
      "500 Internal Server Error",
      Envelope("<s:Fault><faultcode>s:Client</faultcode><faultstring>UPnPError"
               "</faultstring><detail><UPnPError xmlns=\"urn:schemas-upnp-org:control-1-0\">"
               "<errorCode>" +
               std::to_string(code) + "</errorCode><errorDescription>" + escaped +
               "</errorDescription></UPnPError></detail></s:Fault>"));
}

constexpr char kType[] = "urn:schemas-upnp-org:service:WANIPConnection:1";

TEST(CppLayerFaults, EveryFaultComesWithTheDevicesDescription) {
  ScriptedDevice device;
  const struct {
    int code;
    const char *escaped;
    const char *text;
  } cases[] = {
      {402, "Invalid Args: &lt;NewPort&gt; &amp; more", "Invalid Args: <NewPort> & more"},
      {501, "Action Failed: &quot;table&quot; 'full'", "Action Failed: \"table\" 'full'"},
      {713, "SpecifiedArrayIndexInvalid", "SpecifiedArrayIndexInvalid"},
      {799, "<![CDATA[<vendor> & co]]>", "<vendor> & co"},
  };
  for (const auto &c : cases) {
    // The code makes the path, so each case needs a code of its own.
    const std::string path = "/ctl/" + std::to_string(c.code);
    device.Answer(path, Fault(c.code, c.escaped));
    korvane::Result<korvane::Arguments> r = korvane::call_action(
        device.Url(path), kType, "GetGenericPortMappingEntry", {{"NewPortMappingIndex", 7}}, 10);
    EXPECT_EQ(r.code(), c.code);
    EXPECT_EQ(r.description(), c.text) << c.code;
    EXPECT_STREQ(r.message(), c.text);
    // The same scripted fault answers a variable query, which must report it just as an action
    // call does.
    korvane::Result<std::string> q = korvane::query_variable(device.Url(path), "Status", 10);
    EXPECT_EQ(q.code(), c.code);
    EXPECT_EQ(q.description(), c.text);
  }
  // The request: a POST with the SOAPACTION of the action, its argument
  // escaped as needed.
  const std::vector<std::string> requests = device.Requests();
  ASSERT_FALSE(requests.empty());
  // rfind with position 0 can match only at the start, so this tests a prefix. Entry 0 belongs to
  // the first case, 402.
  EXPECT_EQ(requests[0].rfind("POST /ctl/402 HTTP/1.1\r\n", 0), 0u) << requests[0];
  EXPECT_NE(
      requests[0].find("SOAPACTION: \"" + std::string(kType) + "#GetGenericPortMappingEntry\"\r\n"),
      std::string::npos);
  EXPECT_NE(requests[0].find("<NewPortMappingIndex>7</NewPortMappingIndex>"), std::string::npos);
}

TEST(CppLayerFaults, AnswersAndRefusals) {
  ScriptedDevice device;
  device.Answer("/ok", Http("200 OK", Envelope("<u:GetStatusResponse xmlns:u=\"urn:x\">"
                                               "<Status>a &lt; b</Status><Other/>"
                                               "</u:GetStatusResponse>")));
  device.Answer("/html", Http("200 OK", "<html/>", "text/html"));
  device.Answer("/notfound", Http("404 Not Found", ""));
  device.Answer("/broken", Http("200 OK", "<s:Envelope><s:Body>"));
  device.Answer(
      "/chunked",
      "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\n"
      "Transfer-Encoding: chunked\r\n\r\n" +
          [] {
            const std::string body = Envelope(
                "<u:GetStatusResponse xmlns:u=\"urn:x\">"
                "<Status>1</Status></u:GetStatusResponse>");
            char size[16];
            // A chunk starts with its size in hexadecimal: a body of 300 bytes is announced as
            // "12c". The chunk of size 0 ends the body.
            std::snprintf(size, sizeof size, "%zx\r\n", body.size());
            return std::string(size) + body + "\r\n0\r\n\r\n";
          }());
  device.Answer("/mpost", Http("200 OK", Envelope("<GetStatusResponse><Status>m</Status>"
                                                  "</GetStatusResponse>")));
  // The first POST gets this 405, and the repeat as M-POST gets the 200 above.
  device.Answer("405:/mpost", Http("405 Method Not Allowed", ""));

  korvane::Result<korvane::Arguments> ok =
      korvane::call_action(device.Url("/ok"), kType, "GetStatus");
  ASSERT_TRUE(ok) << ok.message();
  EXPECT_EQ(ok->text("Status"), "a < b");
  // The empty Other element counts as an argument too.
  EXPECT_EQ(ok->size(), 2u);
  EXPECT_EQ(korvane::call_action(device.Url("/chunked"), kType, "GetStatus")->text("Status"), "1");
  EXPECT_EQ(korvane::call_action(device.Url("/mpost"), kType, "GetStatus")->text("Status"), "m");
  // Looks through all requests because earlier calls come first in the list. The three texts must
  // stand in the same request: the 01 before SOAPACTION is the prefix that MAN declares with
  // ns=01.
  bool mpost = false;
  for (const std::string &r : device.Requests())
    mpost = mpost || (r.rfind("M-POST /mpost HTTP/1.1\r\n", 0) == 0 &&
                      r.find("01-SOAPACTION: \"") != std::string::npos &&
                      r.find("MAN: \"http://schemas.xmlsoap.org/soap/envelope/\"; ns=01\r\n") !=
                          std::string::npos);
  EXPECT_TRUE(mpost);

  EXPECT_EQ(korvane::call_action(device.Url("/html"), kType, "GetStatus").code(),
            UPNP_E_BAD_RESPONSE);
  EXPECT_EQ(korvane::call_action(device.Url("/notfound"), kType, "GetStatus").code(),
            UPNP_E_BAD_RESPONSE);
  EXPECT_EQ(korvane::call_action(device.Url("/broken"), kType, "GetStatus").code(),
            UPNP_E_BAD_RESPONSE);
  EXPECT_EQ(korvane::call_action("https://127.0.0.1/x", kType, "GetStatus").code(),
            UPNP_E_INVALID_URL);
  // The path would answer, so the code must come from the check of the action name with its space.
  EXPECT_EQ(korvane::call_action(device.Url("/ok"), kType, "Get Status").code(),
            UPNP_E_INVALID_PARAM);
  // A device that never answers: the call ends with its budget.
  EXPECT_EQ(korvane::call_action(device.Url("/silent"), kType, "GetStatus", {}, 1).code(),
            UPNP_E_TIMEDOUT);
}

}  // namespace

// scripted_device.h - small scripted HTTP devices on 127.0.0.1 for the SOAP
// control point tests: each connection gets the next canned answer, and
// everything the client sent on it is recorded; a listener whose queue is
// full stands for an address that never accepts.  Also the texts the tests
// share.  Header-only.
#ifndef KORVANE_TESTS_SOAP_CTRLPT_SCRIPTED_DEVICE_H
#define KORVANE_TESTS_SOAP_CTRLPT_SCRIPTED_DEVICE_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/http_head.h"
#include "httpxfer/loopback_peer.h"

namespace soap_cp_test {

constexpr char kSwitchPower[] = "urn:schemas-upnp-org:service:SwitchPower:1";
// The envelope's start tag as the library writes it.
constexpr char kEnvelopeOpening[] =
    "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
    "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">";
constexpr char kGetStatus[] =
    "<u:GetStatus xmlns:u=\"urn:schemas-upnp-org:service:SwitchPower:1\"></u:GetStatus>";

// One connection's answer: text is sent after the request has been read,
// then the device stops writing (so a short text is a response cut off by
// the device closing).  With hold_open the device does not stop writing but
// waits for the client to give up and close: an empty text then is a device
// that never answers, a partial one a device that stalls.
struct Answer {
  std::string text;
  bool hold_open = false;
};

// A response with status line status, the given extra header lines (each
// ending in "\r\n"), a CONTENT-LENGTH for body, and body.
inline std::string Response(const std::string &status, const std::string &headers,
                            const std::string &body) {
  return "HTTP/1.1 " + status + "\r\n" + headers +
         "CONTENT-LENGTH: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// A 200 or 500 response with an XML content type.
inline std::string XmlResponse(const std::string &body, int status = 200) {
  return Response(status == 200 ? "200 OK" : "500 Internal Server Error",
                  "CONTENT-TYPE: text/xml; charset=\"utf-8\"\r\nEXT:\r\n", body);
}

// Reads one request: the head, then as many bytes as its CONTENT-LENGTH
// says.
inline std::string ReadRequest(int fd) {
  std::string request = korvane_test::ReadUntil(fd, "\r\n\r\n");
  const korvane_test::HttpHead head = korvane_test::ParseHttpHead(request);
  const auto length = head.headers.find("CONTENT-LENGTH");
  if (length != head.headers.end())
    request += korvane_test::ReadExactly(fd, strtoul(length->second.c_str(), nullptr, 10));
  return request;
}

class ScriptedDevice {
 public:
  // Connection i gets answers[i]; connections beyond the list are closed
  // after their request has been read.
  explicit ScriptedDevice(std::vector<Answer> answers)
      : answers_(std::move(answers)), server_([this](int fd) { Serve(fd); }) {}

  std::string Url(const std::string &path) const { return server_.Url(path); }
  int port() const { return server_.port(); }

  // Waits until count connections have ended (a generous bound) and
  // returns every byte the client sent on each, in order.
  std::vector<std::string> Received(size_t count) {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait_for(lock, std::chrono::seconds(60), [&] { return received_.size() >= count; });
    return received_;
  }

  // Connections accepted so far.
  size_t connections() const { return accepted_.load(); }

 private:
  void Serve(int fd) {
    const size_t index = accepted_.fetch_add(1);
    // Only against a hang of the test itself; the client's budget is shorter.
    timeval tv{60, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string sent = ReadRequest(fd);
    if (index < answers_.size()) {
      korvane_test::SendAll(fd, answers_[index].text);
      if (!answers_[index].hold_open) shutdown(fd, SHUT_WR);
    } else {
      shutdown(fd, SHUT_WR);
    }
    sent += korvane_test::ReadToClose(fd);
    std::lock_guard<std::mutex> lock(mu_);
    received_.push_back(sent);
    cv_.notify_all();
  }

  std::vector<Answer> answers_;
  std::atomic<size_t> accepted_{0};
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> received_;
  korvane_test::LoopbackServer server_;  // last: its thread uses the members above
};

// A listener on 127.0.0.1 whose accept queue is full and never drained: a
// further connect gets no answer to its SYN, like an address of a host that
// is gone.
class FullListener {
 public:
  FullListener() {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (bind(listener_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
        listen(listener_, 0) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr *>(&addr), &len) != 0)
      return;
    port_ = ntohs(addr.sin_port);
    // The one connection the queue holds; wait until the listener counts
    // it (for a listener, tcpi_unacked is the length of its accept queue).
    filler_ = socket(AF_INET, SOCK_STREAM, 0);
    if (connect(filler_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
      port_ = 0;
      return;
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
      tcp_info info{};
      socklen_t info_length = sizeof info;
      if (getsockopt(listener_, IPPROTO_TCP, TCP_INFO, &info, &info_length) == 0 &&
          info.tcpi_unacked >= 1)
        break;
      if (std::chrono::steady_clock::now() > end) {
        port_ = 0;
        break;
      }
      usleep(1000);
    }
  }
  ~FullListener() {
    if (filler_ >= 0) close(filler_);
    if (listener_ >= 0) close(listener_);
  }
  FullListener(const FullListener &) = delete;
  FullListener &operator=(const FullListener &) = delete;

  int port() const { return port_; }
  std::string Url(const std::string &path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  int listener_ = -1;
  int filler_ = -1;
  int port_ = 0;
};

}  // namespace soap_cp_test

#endif  // KORVANE_TESTS_SOAP_CTRLPT_SCRIPTED_DEVICE_H

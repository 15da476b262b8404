// gena_harness.h - what the device eventing tests run against: the library
// started on 127.0.0.1 with a device handle made directly in the handle
// table, raw GENA requests to its server, and HTTP event sinks that play the
// subscribers.  Header-only.
#ifndef KORVANE_TESTS_GENA_DEVICE_GENA_HARNESS_H
#define KORVANE_TESTS_GENA_DEVICE_GENA_HARNESS_H

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <thread>
#include <vector>

#include "api/upnpapi.h"
#include "gena/gena_device.h"
#include "upnp.h"
#include "ydom.h"
#include "common/http_head.h"

namespace gena_test {

constexpr const char kUdn[] = "uuid:gena-test-device-1";
constexpr const char kServiceId[] = "urn:upnp-org:serviceId:SwitchPower";
constexpr const char kEventPath[] = "/upnp/event/switch";

// Generous bound for anything the tests wait for; never a timing assertion.
constexpr auto kWait = std::chrono::seconds(20);

inline std::string Description() {
  return std::string(
             "<?xml version=\"1.0\"?><root xmlns=\"urn:schemas-upnp-org:device-1-0\">"
             "<specVersion><major>1</major><minor>0</minor></specVersion><device>"
             "<deviceType>urn:schemas-upnp-org:device:BinaryLight:1</deviceType>"
             "<friendlyName>Light</friendlyName><UDN>") +
         kUdn +
         "</UDN><serviceList><service>"
         "<serviceType>urn:schemas-upnp-org:service:SwitchPower:1</serviceType>"
         "<serviceId>" +
         kServiceId +
         "</serviceId><SCPDURL>/switch.xml</SCPDURL><controlURL>/upnp/control/switch"
         "</controlURL><eventSubURL>" +
         kEventPath + "</eventSubURL></service></serviceList></device></root>";
}

// One parsed HTTP message: first line, headers (names upper-cased), body.
struct HttpText {
  std::string firstLine;
  std::map<std::string, std::string> headers;
  std::string body;
  int status = 0;  // responses
  std::string Header(const std::string &name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string("<absent>") : it->second;
  }
  bool Has(const std::string &name) const { return headers.count(name) != 0; }
};

// Everything fd receives until the peer closes, a read fails or 20 s pass
// without a byte.
inline std::string ReadUntilClose(int fd) {
  std::string answer;
  char buf[4096];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 20000) <= 0) break;
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    answer.append(buf, static_cast<size_t>(n));
  }
  return answer;
}

inline HttpText ParseHttp(const std::string &text) {
  HttpText m;
  const size_t end = text.find("\r\n\r\n");
  m.body = end == std::string::npos ? "" : text.substr(end + 4);
  korvane_test::HttpHead head = korvane_test::ParseHttpHead(text.substr(0, end));
  m.firstLine = std::move(head.firstLine);
  m.headers = std::move(head.headers);
  if (m.firstLine.compare(0, 5, "HTTP/") == 0 && m.firstLine.size() >= 12)
    m.status = std::atoi(m.firstLine.c_str() + 9);
  return m;
}

// Reads one HTTP message from the connected socket c into *text: its head
// and as many body bytes as its CONTENT-LENGTH gives (none without one).
// False when the peer closes, a read fails or 20 s pass without a byte
// first.
inline bool ReadHttpMessage(int c, std::string *text) {
  text->clear();
  char buf[4096];
  size_t need = std::string::npos;
  while (need == std::string::npos || text->size() < need) {
    pollfd p{c, POLLIN, 0};
    if (poll(&p, 1, 20000) <= 0) return false;
    const ssize_t n = recv(c, buf, sizeof buf, 0);
    if (n <= 0) return false;
    text->append(buf, static_cast<size_t>(n));
    const size_t end = text->find("\r\n\r\n");
    if (need == std::string::npos && end != std::string::npos) {
      const HttpText head = ParseHttp(text->substr(0, end + 4));
      const std::string length = head.Has("CONTENT-LENGTH") ? head.Header("CONTENT-LENGTH") : "0";
      need = end + 4 + static_cast<size_t>(std::atoi(length.c_str()));
    }
  }
  return true;
}

// A listening TCP socket on address (127.0.0.1 by default) with an
// ephemeral port.
inline int Listen(uint16_t *port, const char *address = "127.0.0.1") {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  inet_pton(AF_INET, address, &a.sin_addr);
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(fd, 16) != 0) {
    close(fd);
    return -1;
  }
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
  *port = ntohs(a.sin_port);
  return fd;
}

// Sends request to the library's server and reads the answer until the
// server closes the connection.
inline HttpText Exchange(const std::string &request) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(UpnpGetServerPort());
  inet_pton(AF_INET, ServerIpAddress, &a.sin_addr);
  std::string answer;
  if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
      send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
          static_cast<ssize_t>(request.size())) {
    answer = ReadUntilClose(fd);
  }
  close(fd);
  return ParseHttp(answer);
}

// A SUBSCRIBE, renewal or UNSUBSCRIBE with the given header lines (each
// ending in CRLF).
inline HttpText Gena(const std::string &method, const std::string &headers,
                     const std::string &path = kEventPath) {
  return Exchange(method + " " + path + " HTTP/1.1\r\nHOST: " + std::string(ServerIpAddress) + ":" +
                  std::to_string(UpnpGetServerPort()) + "\r\n" + headers + "\r\n");
}

inline HttpText Subscribe(uint16_t sinkPort, const std::string &timeout = "Second-1800") {
  return Gena("SUBSCRIBE", "CALLBACK: <http://127.0.0.1:" + std::to_string(sinkPort) +
                               "/event>\r\nNT: upnp:event\r\nTIMEOUT: " + timeout + "\r\n");
}

// One NOTIFY a sink received.
struct Received {
  HttpText message;
  int Seq() const { return std::atoi(message.Header("SEQ").c_str()); }
};

// A subscriber's event sink: accepts NOTIFY requests one connection at a
// time, records them and answers with status().  While closed by Hold(), it
// reads each request but keeps its answer back until Release().
class EventSink {
 public:
  explicit EventSink(const char *address = "127.0.0.1") {
    fd_ = Listen(&port_, address);
    EXPECT_GE(fd_, 0);
    thread_ = std::thread([this] { Run(); });
  }
  ~EventSink() { Stop(); }
  EventSink(const EventSink &) = delete;
  EventSink &operator=(const EventSink &) = delete;

  uint16_t port() const { return port_; }
  void SetStatus(int status) {
    std::lock_guard<std::mutex> lock(mutex_);
    status_ = status;
  }
  void Hold() {
    std::lock_guard<std::mutex> lock(mutex_);
    held_ = true;
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mutex_);
    held_ = false;
    cv_.notify_all();
  }
  // Waits until count requests have arrived (generous bound).
  bool WaitFor(size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, kWait, [&] { return received_.size() >= count; });
  }
  // Waits until some received request satisfies pred (generous bound).
  template <typename P>
  bool WaitUntil(P pred) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, kWait, [&] {
      for (const Received &r : received_)
        if (pred(r)) return true;
      return false;
    });
  }
  std::vector<Received> received() {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
  }
  void Stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stopping_) return;
      stopping_ = true;
      cv_.notify_all();
    }
    shutdown(fd_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    close(fd_);
  }

 private:
  void Run() {
    for (;;) {
      const int c = accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      Serve(c);
      close(c);
      std::lock_guard<std::mutex> lock(mutex_);
      if (stopping_) return;
    }
  }

  void Serve(int c) {
    std::string text;
    if (!ReadHttpMessage(c, &text)) return;
    int status;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      received_.push_back(Received{ParseHttp(text)});
      cv_.notify_all();
      cv_.wait(lock, [&] { return !held_ || stopping_; });
      if (stopping_) return;
      status = status_;
    }
    const std::string answer = "HTTP/1.1 " + std::to_string(status) +
                               " X\r\nCONTENT-LENGTH: 0\r\nCONNECTION: close\r\n\r\n";
    send(c, answer.data(), answer.size(), MSG_NOSIGNAL);
  }

  int fd_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Received> received_;
  int status_ = 200;
  bool held_ = false;
  bool stopping_ = false;
};

// The subscription requests the device application saw, accepted at once
// (with one variable Status = 0) unless told otherwise.
struct DeviceApp {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<std::string> sids;
  bool accept = true;
  int acceptResult = 1;  // 1: not called yet
  int handle = -1;
  std::string udn, serviceId;

  static int Callback(int type, void *event, void *cookie) {
    auto *app = static_cast<DeviceApp *>(cookie);
    if (type != UPNP_EV_SUBSCRIPTION_REQUEST) return 0;
    auto *record = static_cast<SubscriptionRequestRecord *>(event);
    int rc = 1;
    if (app->accept) {
      const char *names[] = {"Status"};
      const char *values[] = {"0"};
      rc = UpnpAcceptSubscription(app->handle, record->UDN, record->ServiceId, names, values, 1,
                                  record->Sid);
    }
    std::lock_guard<std::mutex> lock(app->mutex);
    app->udn = record->UDN;
    app->serviceId = record->ServiceId;
    app->sids.push_back(record->Sid);
    app->acceptResult = rc;
    app->cv.notify_all();
    return 0;
  }
  // Registers Description() through the public call with this application
  // as its callback, the handle in handle.  UpnpInit must have run.
  int Register() {
    const std::string xml = Description();
    return UpnpRegisterRootDevice2(DESC_TYPE_BUFFER, xml.c_str(), xml.size(), 1, Callback, this,
                                   &handle);
  }
  bool WaitFor(size_t count) {
    std::unique_lock<std::mutex> lock(mutex);
    return cv.wait_for(lock, kWait, [&] { return sids.size() >= count; });
  }
  size_t Count() {
    std::lock_guard<std::mutex> lock(mutex);
    return sids.size();
  }
};

// The library on 127.0.0.1 with one IPv4 device handle for Description().
// Construct only after KORVANE_REQUIRE_PRIVATE_NETWORK().
class Device {
 public:
  explicit Device(DeviceApp *app, const char *host = "127.0.0.1") {
    ok_ = UpnpInit(host, 0) == UPNP_E_SUCCESS;
    EXPECT_TRUE(ok_);
    if (!ok_) return;
    HandleWriteLock();
    handle_ = GetFreeHandle();
    info_ = static_cast<HandleInfo *>(std::calloc(1, sizeof(HandleInfo)));
    info_->HType = HTYPE_DEVICE;
    info_->Callback = DeviceApp::Callback;
    info_->CallbackData = app;
    info_->AddressFamily = AF_INET;
    info_->MaxSubscriptions = -1;
    info_->MaxSubscriptionTimeOut = -1;
    info_->DescriptionDoc = ydomParseBuffer(Description().c_str());
    LinkedList_init(&info_->PendingSearches, nullptr, nullptr);
    const std::string base =
        "http://" + std::string(host) + ":" + std::to_string(UpnpGetServerPort()) + "/d.xml";
    EXPECT_EQ(1, ServiceTableBuild(reinterpret_cast<YDOM_Node *>(info_->DescriptionDoc),
                                   &info_->ServiceTable, base.c_str()));
    HandleTable[handle_] = info_;
    Ipv4DeviceRegistered = 1;
    HandleUnlock();
    app->handle = handle_;
  }
  ~Device() {
    if (!ok_) return;
    EXPECT_EQ(UPNP_E_SUCCESS, genaUnregisterDevice(handle_));
    HandleWriteLock();
    Ipv4DeviceRegistered = 0;
    ydomDocument_free(info_->DescriptionDoc);
    LinkedList_destroy(&info_->PendingSearches, 0);
    FreeHandle(handle_);
    HandleUnlock();
    UpnpFinish();
  }
  Device(const Device &) = delete;
  Device &operator=(const Device &) = delete;

  bool ok() const { return ok_; }
  int handle() const { return handle_; }

  // Runs f on the service record under the handle lock.
  template <typename F>
  void WithService(F f) {
    HandleWriteLock();
    ServiceInfo *s = ServiceTableFindById(&info_->ServiceTable, kServiceId, kUdn);
    f(info_, s);
    HandleUnlock();
  }
  int Subscriptions() {
    int n = -1;
    WithService([&](HandleInfo *, ServiceInfo *s) { n = s->TotalSubscriptions; });
    return n;
  }
  // Waits until the service holds count subscriptions (generous bound).
  bool WaitForSubscriptions(int count) {
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while (std::chrono::steady_clock::now() < deadline) {
      if (Subscriptions() == count) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  int Notify(const std::string &value) {
    const char *names[] = {"Status"};
    const char *values[] = {value.c_str()};
    return UpnpNotify(handle_, kUdn, kServiceId, names, values, 1);
  }

 private:
  bool ok_ = false;
  int handle_ = -1;
  HandleInfo *info_ = nullptr;
};

// The value of Status in a property set body.
inline std::string StatusOf(const Received &r) {
  const std::string &b = r.message.body;
  const size_t open = b.find("<Status>");
  const size_t close = b.find("</Status>");
  if (open == std::string::npos || close == std::string::npos) return "<none>";
  return b.substr(open + 8, close - open - 8);
}

}  // namespace gena_test

#endif  // KORVANE_TESTS_GENA_DEVICE_GENA_HARNESS_H

// ctrlpt_harness.h - what the control point eventing tests run against: a
// registered client that records its events, scripted publishers that
// answer SUBSCRIBE and UNSUBSCRIBE as each test says, and raw NOTIFY
// requests to the library's server.  Header-only; the library runs on
// 127.0.0.1 inside the test's private network namespace.
#ifndef KORVANE_TESTS_GENA_CTRLPT_CTRLPT_HARNESS_H
#define KORVANE_TESTS_GENA_CTRLPT_CTRLPT_HARNESS_H

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "api/upnp_string.h"
#include "api/upnpapi.h"
#include "gena/client_subscription.h"
#include "gena/gena_ctrlpt.h"
#include "gena_device/gena_harness.h"
#include "upnp.h"
#include "ydom.h"

namespace ctrlpt_test {

using gena_test::HttpText;
using gena_test::kWait;

// One event the client's callback saw.
struct Seen {
  int type = -1;
  std::string sid;
  int seq = -1;
  std::string body;  // the printed property set (events)
  int errCode = 0;   // event subscribe records
  std::string url;
  int timeOut = 0;
  // The text of the first <name> element of body, or "<none>".
  std::string Value(const std::string &name = "Status") const {
    const std::string open = "<" + name + ">";
    const std::string close = "</" + name + ">";
    const size_t a = body.find(open);
    const size_t b = body.find(close);
    if (a == std::string::npos || b == std::string::npos || b < a) return "<none>";
    return body.substr(a + open.size(), b - a - open.size());
  }
};

// The registered control point.  Its callback records every event; a hook
// may run inside the callback (for tests that block it).
class Client {
 public:
  Client() { EXPECT_EQ(UPNP_E_SUCCESS, UpnpRegisterClient(Callback, this, &handle_)); }
  ~Client() {
    if (registered_) UpnpUnRegisterClient(handle_);
    // A callback that began before the unregistration may still run on a
    // library thread: the record it writes into must outlive it.
    for (int i = 0; i < 10000 && inflight_.load() > 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  Client(const Client &) = delete;
  Client &operator=(const Client &) = delete;

  int handle() const { return handle_; }
  int Unregister() {
    registered_ = false;
    return UpnpUnRegisterClient(handle_);
  }

  // GenaSubscribe with texts; *sid receives the local SID.
  int Subscribe(const std::string &url, int *timeout, std::string *sid) {
    UpnpString *u = UpnpString_new();
    UpnpString *s = UpnpString_new();
    UpnpString_set_String(u, url.c_str());
    const int rc = GenaSubscribe(handle_, u, timeout, s);
    if (sid != nullptr) *sid = UpnpString_get_String(s);
    UpnpString_delete(u);
    UpnpString_delete(s);
    return rc;
  }
  int Renew(const std::string &sid, int *timeout) {
    UpnpString *s = UpnpString_new();
    UpnpString_set_String(s, sid.c_str());
    const int rc = GenaRenewSubscription(handle_, s, timeout);
    UpnpString_delete(s);
    return rc;
  }
  int Unsubscribe(const std::string &sid) {
    UpnpString *s = UpnpString_new();
    UpnpString_set_String(s, sid.c_str());
    const int rc = GenaUnSubscribe(handle_, s);
    UpnpString_delete(s);
    return rc;
  }

  // Waits until count events of type have arrived (generous bound).
  bool WaitFor(int type, size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, kWait, [&] { return CountLocked(type) >= count; });
  }
  std::vector<Seen> Events(int type) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Seen> out;
    for (const Seen &s : seen_)
      if (s.type == type) out.push_back(s);
    return out;
  }
  size_t Count(int type) {
    std::lock_guard<std::mutex> lock(mutex_);
    return CountLocked(type);
  }
  // Runs inside the callback, before the event is recorded.
  void SetHook(std::function<void(const Seen &)> hook) {
    std::lock_guard<std::mutex> lock(mutex_);
    hook_ = std::move(hook);
  }

 private:
  size_t CountLocked(int type) const {
    size_t n = 0;
    for (const Seen &s : seen_) n += s.type == type;
    return n;
  }
  static int Callback(int type, void *event, void *cookie) {
    auto *self = static_cast<Client *>(cookie);
    struct InFlight {
      std::atomic<int> &count;
      explicit InFlight(std::atomic<int> &c) : count(c) { ++count; }
      ~InFlight() { --count; }
    } inflight(self->inflight_);
    Seen seen;
    seen.type = type;
    if (type == UPNP_EV_EVENT_RECEIVED) {
      auto *record = static_cast<EventRecord *>(event);
      seen.sid = record->Sid;
      seen.seq = record->Seq;
      DOMString text = ydomPrintNode(reinterpret_cast<YDOM_Node *>(record->PropertySet));
      seen.body = text != nullptr ? text : "";
      ydomFreeDOMString(text);
    } else if (type >= UPNP_EV_RENEWAL_COMPLETE && type <= UPNP_EV_SUBSCRIPTION_EXPIRED) {
      auto *record = static_cast<EventSubscribeRecord *>(event);
      seen.sid = record->Sid;
      seen.errCode = record->ErrCode;
      seen.url = record->PublisherUrl;
      seen.timeOut = record->TimeOut;
    }
    std::function<void(const Seen &)> hook;
    {
      std::lock_guard<std::mutex> lock(self->mutex_);
      hook = self->hook_;
    }
    if (hook) hook(seen);
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->seen_.push_back(seen);
    self->cv_.notify_all();
    return 0;
  }

  int handle_ = -1;
  bool registered_ = true;
  std::atomic<int> inflight_{0};
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Seen> seen_;
  std::function<void(const Seen &)> hook_;
};

// A flag a test raises and scripted handlers wait for, never longer than
// the generous bound.
class Latch {
 public:
  void Open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    cv_.notify_all();
  }
  bool Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, kWait, [&] { return open_; });
  }
  bool IsOpen() {
    std::lock_guard<std::mutex> lock(mutex_);
    return open_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool open_ = false;
};

// The answer of a publisher granting sid for timeout ("Second-N",
// "Second-infinite", or any text a test wants to try).
inline std::string Grant(const std::string &sid, const std::string &timeout) {
  return "HTTP/1.1 200 OK\r\nSID: " + sid + "\r\nTIMEOUT: " + timeout +
         "\r\nCONTENT-LENGTH: 0\r\n\r\n";
}

inline std::string Status(int code) {
  return "HTTP/1.1 " + std::to_string(code) + " X\r\nCONTENT-LENGTH: 0\r\n\r\n";
}

// A publisher on 127.0.0.1 that serves each connection on its own thread:
// it reads one request, records it and sends what the handler returns (an
// empty text: it closes without an answer).  Handlers may block on a Latch.
class Publisher {
 public:
  using Handler = std::function<std::string(const HttpText &request)>;
  explicit Publisher(Handler handler) : handler_(std::move(handler)) {
    fd_ = gena_test::Listen(&port_);
    EXPECT_GE(fd_, 0);
    thread_ = std::thread([this] { Run(); });
  }
  ~Publisher() { Stop(); }
  Publisher(const Publisher &) = delete;
  Publisher &operator=(const Publisher &) = delete;

  uint16_t port() const { return port_; }
  std::string Url(const std::string &path = "/event") const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  std::vector<HttpText> Requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }
  bool WaitForRequests(size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, kWait, [&] { return requests_.size() >= count; });
  }
  void Stop() {
    if (stopped_.exchange(true)) return;
    shutdown(fd_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    close(fd_);
    std::vector<std::thread> workers;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      workers.swap(workers_);
    }
    for (std::thread &t : workers) t.join();
  }

 private:
  void Run() {
    for (;;) {
      const int c = accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      std::lock_guard<std::mutex> lock(mutex_);
      workers_.emplace_back([this, c] {
        Serve(c);
        close(c);
      });
    }
  }
  void Serve(int c) {
    std::string text;
    if (!gena_test::ReadHttpMessage(c, &text)) return;
    const HttpText request = gena_test::ParseHttp(text);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      requests_.push_back(request);
      cv_.notify_all();
    }
    const std::string answer = handler_(request);
    if (!answer.empty()) send(c, answer.data(), answer.size(), MSG_NOSIGNAL);
  }

  Handler handler_;
  int fd_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
  std::atomic<bool> stopped_{false};
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<HttpText> requests_;
  std::vector<std::thread> workers_;
};

// A property set with Status = value.
inline std::string PropertySet(const std::string &value) {
  return "<e:propertyset xmlns:e=\"urn:schemas-upnp-org:event-1-0\"><e:property><Status>" + value +
         "</Status></e:property></e:propertyset>";
}

// Sends a NOTIFY to the library's server with the given header lines (each
// ending in CRLF) and body, with a CONTENT-LENGTH of the body; the answer.
inline HttpText Notify(const std::string &headers, const std::string &body) {
  return gena_test::Exchange("NOTIFY / HTTP/1.1\r\nHOST: " + std::string(ServerIpAddress) + ":" +
                             std::to_string(UpnpGetServerPort()) + "\r\n" + headers +
                             "CONTENT-LENGTH: " + std::to_string(body.size()) + "\r\n\r\n" + body);
}

// A well-formed NOTIFY for the publisher SID sid.
inline HttpText Notify(const std::string &sid, int seq, const std::string &value) {
  return Notify(
      "CONTENT-TYPE: text/xml; charset=\"utf-8\"\r\nNT: upnp:event\r\n"
      "NTS: upnp:propchange\r\nSID: " +
          sid + "\r\nSEQ: " + std::to_string(seq) + "\r\n",
      PropertySet(value));
}

// The renewal job id of the client's subscription with local SID sid; -2
// when there is no such subscription.
inline int RenewEventIdOf(int handle, const std::string &sid) {
  HandleWriteLock();
  HandleInfo *info = nullptr;
  int id = -2;
  if (GetHandleInfo(handle, &info) == HTYPE_CLIENT) {
    ClientSubscription *sub = ClientSubscriptionFindBySid(info->ClientSubscriptions, sid.c_str());
    if (sub != nullptr) id = sub->renewEventId;
  }
  HandleUnlock();
  return id;
}

// The number of subscriptions the client records.
inline int SubscriptionCount(int handle) {
  HandleWriteLock();
  HandleInfo *info = nullptr;
  int n = -1;
  if (GetHandleInfo(handle, &info) == HTYPE_CLIENT) {
    n = 0;
    for (ClientSubscription *s = info->ClientSubscriptions; s != nullptr; s = s->next) ++n;
  }
  HandleUnlock();
  return n;
}

// Waits until pred() holds (generous bound).
template <typename P>
bool Eventually(P pred) {
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  while (std::chrono::steady_clock::now() < deadline) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return pred();
}

// The library on 127.0.0.1 without any device, finished at the end.
class Library {
 public:
  Library() {
    ok_ = UpnpInit("127.0.0.1", 0) == UPNP_E_SUCCESS;
    EXPECT_TRUE(ok_);
  }
  ~Library() {
    if (ok_) UpnpFinish();
  }
  Library(const Library &) = delete;
  Library &operator=(const Library &) = delete;
  bool ok() const { return ok_; }

 private:
  bool ok_ = false;
};

}  // namespace ctrlpt_test

#endif  // KORVANE_TESTS_GENA_CTRLPT_CTRLPT_HARNESS_H

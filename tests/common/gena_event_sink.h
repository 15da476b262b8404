// gena_event_sink.h - many GENA subscribers played by one object.
//
// GenaEventSink listens on one TCP port and serves any number of NOTIFY
// connections at once from a single epoll thread: it reads each request,
// answers it with a fixed status and closes.  For every SID it keeps what
// arrived: the number of NOTIFY requests, whether their SEQ values ran 0, 1,
// 2... without a break, the last value of every variable, and (when asked)
// every event with its arrival time.  GenaSubscribe sends a raw SUBSCRIBE;
// GenaSilentListener and GenaClosedPort make callbacks that never answer.
//
// Neither uses GoogleTest, so benchmarks compile this file as well.  The
// sink needs about one descriptor per connection in flight; raise
// RLIMIT_NOFILE (RaiseFileLimit) before aiming a thousand subscribers at it.
//
// Threads: every member may be called from any thread.
#ifndef KORVANE_TESTS_COMMON_GENA_EVENT_SINK_H
#define KORVANE_TESTS_COMMON_GENA_EVENT_SINK_H

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace korvane_test {

using SinkClock = std::chrono::steady_clock;

// One NOTIFY as received.
struct SinkEvent {
  int seq = -1;
  SinkClock::time_point at;
  std::vector<std::pair<std::string, std::string>> vars;  // in body order
};

// What one SID received.
struct SinkSubscriber {
  int notifies = 0;                         // NOTIFY requests with this SID
  int nextSeq = 0;                          // the SEQ an unbroken run expects next
  int seqBreaks = 0;                        // requests whose SEQ was not nextSeq
  std::map<std::string, std::string> last;  // last value of every variable
  std::vector<SinkEvent> events;            // only when the sink records
};

using SinkState = std::map<std::string, SinkSubscriber>;

class GenaEventSink {
 public:
  // Listens on address (IPv4 text) and port (0: an ephemeral one); every
  // NOTIFY is answered with status.  record keeps every event
  // (SinkSubscriber.events).
  explicit GenaEventSink(const std::string &address = "127.0.0.1", int status = 200,
                         bool record = false, uint16_t port = 0);
  ~GenaEventSink();
  GenaEventSink(const GenaEventSink &) = delete;
  GenaEventSink &operator=(const GenaEventSink &) = delete;

  // Empty when the sink is serving, else why not.
  const std::string &error() const { return error_; }
  uint16_t port() const { return port_; }
  // "http://address:port" followed by path.
  std::string Url(const std::string &path = "/") const;

  // A copy of what every SID received so far.
  SinkState State();
  // NOTIFY requests received in all, and requests that could not be read as
  // one (no SID, a bad SEQ, a truncated body).
  size_t Notifies();
  size_t Malformed();

  // Waits until pred holds on the state, looking at least every 20 ms, for
  // at most limit; returns whether it held.
  bool WaitUntil(const std::function<bool(const SinkState &)> &pred,
                 std::chrono::milliseconds limit);

 private:
  struct Connection;
  void Run();
  void Record(const std::string &request);

  std::string address_;
  int status_ = 200;
  bool record_ = false;
  std::string error_;
  int listen_fd_ = -1;
  int epoll_fd_ = -1;
  int wake_fd_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;

  std::mutex mutex_;
  SinkState state_;
  size_t notifies_ = 0;
  size_t malformed_ = 0;
};

// A subscriber's callback that accepts connections and never reads them (a
// black hole): listens on address and an ephemeral port, accepts on its own
// thread and holds every connection until destroyed.
class GenaSilentListener {
 public:
  explicit GenaSilentListener(const std::string &address = "127.0.0.1");
  ~GenaSilentListener();
  GenaSilentListener(const GenaSilentListener &) = delete;
  GenaSilentListener &operator=(const GenaSilentListener &) = delete;

  // Empty when listening, else why not.
  const std::string &error() const { return error_; }
  uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
  std::string error_;
  std::thread thread_;
  std::vector<int> held_;
};

// A port on address where nothing listens, so that connections to it are
// refused (0 when none could be found).
uint16_t GenaClosedPort(const std::string &address = "127.0.0.1");

// The answer to a SUBSCRIBE.
struct SubscribeAnswer {
  int status = 0;  // 0: no answer could be read
  std::string sid;
  std::string timeout;
};

// Sends "SUBSCRIBE path" to serverIp:port with the given CALLBACK value
// (brackets included, e.g. "<http://10.0.0.2:4000/>"), NT upnp:event and
// TIMEOUT, and reads the answer until the server closes (at most 20 s).
// source, when not empty, is the local address to send from.
SubscribeAnswer GenaSubscribe(const std::string &serverIp, uint16_t port, const std::string &path,
                              const std::string &callback,
                              const std::string &timeout = "Second-1800",
                              const std::string &source = std::string());

// Raises the soft RLIMIT_NOFILE to at least want (up to the hard limit);
// returns the soft limit in force afterwards.
long RaiseFileLimit(long want);

}  // namespace korvane_test

#endif  // KORVANE_TESTS_COMMON_GENA_EVENT_SINK_H

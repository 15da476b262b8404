// gena_vs_peer.cc - one light's event delivery to many subscribers, as
// figures that compare the library's light with the GUPnP peer light.
//
// Usage: gena_vs_peer NAME SUBSCRIBERS CHANGES PACE-MS LIMIT-S EVENT-PATH -- LIGHT...
//
// Starts the light program (LIGHT... : gena_light or tests/peers
// gupnp_light, both taking "toggle", "burst N" and "quit" on standard input
// and printing "ready <description URL>" first), subscribes SUBSCRIBERS
// callbacks of one GenaEventSink to EVENT-PATH on the light's host and port,
// waits for every initial event, then has the light change Status CHANGES
// times: with PACE-MS 0 all at once ("burst N", unpaced), else one "toggle"
// every PACE-MS milliseconds (then "burst 0", whose answer carries the
// final value).  It waits until nothing has arrived for half a second while
// every subscriber holds the final value (or for 3 s whatever they hold, or
// LIMIT-S seconds in all), and prints
//   RESULT light=NAME subscribers=S changes=C pace_ms=P subscribed=A initial=I
//          complete=F in_order=O events=E seconds=T rate=R
// complete: subscribers whose last Status is the final value; in_order: of
// them, those whose SEQ ran 0, 1, 2... without a break; events: NOTIFY
// requests received after the initial ones; seconds: from the first change
// asked for until the last event arrived (the limit when some subscriber
// never held the final value); rate: SUBSCRIBERS x CHANGES / seconds, the changes
// delivered per second (a light that folds several changes into one NOTIFY
// delivers them all with it); timed_out: 1 when some subscriber never held
// the final value, so that seconds is the limit and rate a bound; rss_*: the
// light's resident set a second after it started, once subscribed, and at
// the end.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/gena_event_sink.h"

namespace {

using korvane_test::GenaEventSink;
using korvane_test::SinkClock;
using korvane_test::SinkState;

// The light as a child process: commands to its standard input, its lines
// read on a thread of their own.
class Light {
 public:
  explicit Light(char **argv) {
    int in[2];
    int out[2];
    if (pipe(in) != 0 || pipe(out) != 0) std::exit(1);
    pid_ = fork();
    if (pid_ < 0) std::exit(1);
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      close(in[0]);
      close(in[1]);
      close(out[0]);
      close(out[1]);
      execv(argv[0], argv);
      std::perror("exec");
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    input_ = fdopen(in[1], "w");
    reader_ = std::thread([this, fd = out[0]] { Read(fd); });
  }
  // The light's resident set in KiB (VmRSS), -1 when unknown.
  long RssKb() const {
    FILE *f = std::fopen(("/proc/" + std::to_string(pid_) + "/status").c_str(), "r");
    if (f == nullptr) return -1;
    char line[256];
    long kb = -1;
    while (std::fgets(line, sizeof line, f) != nullptr) {
      if (std::sscanf(line, "VmRSS: %ld", &kb) == 1) break;
    }
    std::fclose(f);
    return kb;
  }
  ~Light() {
    Send("quit");
    std::fclose(input_);
    const auto end = SinkClock::now() + std::chrono::seconds(5);
    int status = 0;
    while (waitpid(pid_, &status, WNOHANG) == 0) {
      if (SinkClock::now() > end) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    reader_.join();
  }

  void Send(const std::string &line) {
    std::fprintf(input_, "%s\n", line.c_str());
    std::fflush(input_);
  }

  // The first line starting with prefix that came after line number from,
  // waiting at most limit; empty when none.
  std::string WaitLine(const std::string &prefix, size_t from, std::chrono::seconds limit) {
    std::unique_lock<std::mutex> lock(mutex_);
    std::string found;
    changed_.wait_for(lock, limit, [&] {
      for (size_t i = from; i < lines_.size(); ++i) {
        if (lines_[i].compare(0, prefix.size(), prefix) == 0) {
          found = lines_[i];
          return true;
        }
      }
      return closed_;
    });
    return found;
  }
  size_t Lines() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_.size();
  }

 private:
  void Read(int fd) {
    FILE *f = fdopen(fd, "r");
    char line[4096];
    while (f != nullptr && std::fgets(line, sizeof line, f) != nullptr) {
      line[std::strcspn(line, "\r\n")] = '\0';
      std::lock_guard<std::mutex> lock(mutex_);
      lines_.emplace_back(line);
      changed_.notify_all();
    }
    if (f != nullptr) std::fclose(f);
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    changed_.notify_all();
  }

  pid_t pid_ = -1;
  FILE *input_ = nullptr;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
  bool closed_ = false;
};

// Sends a SUBSCRIBE for callback and reads the answer's head (a peer may
// keep the connection open after it); the SID, empty without a 200.
std::string Subscribe(const std::string &host, int port, const std::string &path,
                      const std::string &callback) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::string();
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, host.c_str(), &a.sin_addr);
  const std::string request = "SUBSCRIBE " + path + " HTTP/1.1\r\nHOST: " + host + ":" +
                              std::to_string(port) + "\r\nCALLBACK: <" + callback +
                              ">\r\nNT: upnp:event\r\nTIMEOUT: Second-1800\r\n\r\n";
  std::string text;
  if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
      send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
          static_cast<ssize_t>(request.size())) {
    char buf[4096];
    while (text.find("\r\n\r\n") == std::string::npos) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 20000) <= 0) break;
      const ssize_t n = recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      text.append(buf, static_cast<size_t>(n));
    }
  }
  close(fd);
  if (text.compare(0, 9, "HTTP/1.1 ") != 0 && text.compare(0, 9, "HTTP/1.0 ") != 0) return "";
  if (std::atoi(text.c_str() + 9) != 200) return "";
  for (size_t line = text.find("\r\n"); line != std::string::npos && line + 2 < text.size();
       line = text.find("\r\n", line + 2)) {
    if (strncasecmp(text.c_str() + line + 2, "SID:", 4) != 0) continue;
    size_t v = line + 6;
    while (v < text.size() && text[v] == ' ') ++v;
    return text.substr(v, text.find("\r\n", v) - v);
  }
  return std::string();
}

int CountIf(const SinkState &state, const std::vector<std::string> &sids,
            bool (*pred)(const korvane_test::SinkSubscriber &, const std::string &),
            const std::string &value) {
  int n = 0;
  for (const std::string &sid : sids) {
    auto it = state.find(sid);
    if (it != state.end() && pred(it->second, value)) ++n;
  }
  return n;
}

bool HasInitial(const korvane_test::SinkSubscriber &s, const std::string &) {
  return s.notifies > 0;
}
bool HasFinal(const korvane_test::SinkSubscriber &s, const std::string &value) {
  auto v = s.last.find("Status");
  return v != s.last.end() && v->second == value;
}
bool FinalInOrder(const korvane_test::SinkSubscriber &s, const std::string &value) {
  return HasFinal(s, value) && s.seqBreaks == 0;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 9 || std::strcmp(argv[7], "--") != 0) {
    std::fprintf(stderr,
                 "usage: %s NAME SUBSCRIBERS CHANGES PACE-MS LIMIT-S EVENT-PATH -- LIGHT...\n",
                 argv[0]);
    return 2;
  }
  const std::string name = argv[1];
  const int subscribers = std::atoi(argv[2]);
  const int changes = std::atoi(argv[3]);
  const int pace_ms = std::atoi(argv[4]);
  const int limit_s = std::atoi(argv[5]);
  const std::string event_path = argv[6];
  if (subscribers < 1 || changes < 1 || pace_ms < 0 || limit_s < 1) return 2;
  signal(SIGPIPE, SIG_IGN);
  korvane_test::RaiseFileLimit(subscribers * 4 + 1024);

  Light light(argv + 8);
  const std::string ready = light.WaitLine("ready ", 0, std::chrono::seconds(30));
  // "ready http://HOST:PORT/..."
  std::string host;
  int port = 0;
  {
    char h[256];
    if (ready.empty() || std::sscanf(ready.c_str(), "ready http://%255[^:]:%d", h, &port) != 2) {
      std::fprintf(stderr, "gena_vs_peer: %s light did not start\n", name.c_str());
      return 1;
    }
    host = h;
  }

  std::this_thread::sleep_for(std::chrono::seconds(1));
  const long rss_idle = light.RssKb();
  GenaEventSink sink(host, 200, true);  // every event kept, with its arrival
  if (!sink.error().empty()) {
    std::fprintf(stderr, "gena_vs_peer: %s\n", sink.error().c_str());
    return 1;
  }
  std::vector<std::string> sids;
  for (int i = 0; i < subscribers; ++i) {
    const std::string sid = Subscribe(host, port, event_path, sink.Url("/s" + std::to_string(i)));
    if (!sid.empty()) sids.push_back(sid);
  }
  sink.WaitUntil(
      [&](const SinkState &s) {
        return CountIf(s, sids, HasInitial, "") == static_cast<int>(sids.size());
      },
      std::chrono::seconds(60));
  const long rss_subscribed = light.RssKb();
  const SinkState before = sink.State();
  const int initial = CountIf(before, sids, HasInitial, "");
  const size_t events_before = sink.Notifies();

  const size_t from = light.Lines();
  const auto start = SinkClock::now();
  if (pace_ms == 0) {
    light.Send("burst " + std::to_string(changes));
  } else {
    for (int i = 0; i < changes; ++i) {
      light.Send("toggle");
      std::this_thread::sleep_for(std::chrono::milliseconds(pace_ms));
    }
    light.Send("burst 0");  // answered after every toggle, with the value now
  }
  const std::string last = light.WaitLine("burst ", from, std::chrono::seconds(limit_s));
  const std::string final_value = last.empty() ? "?" : last.substr(last.size() - 1);

  // Until nothing has arrived for half a second while every subscriber
  // holds the final value, or for 3 s whatever they hold, or the limit.
  // (With a boolean that turns over, an early event may carry the final
  // value too: the end of the deliveries is the last arrival.)
  const auto limit = start + std::chrono::seconds(limit_s);
  bool timed_out = true;
  size_t seen = sink.Notifies();
  auto quiet_since = SinkClock::now();
  while (SinkClock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const size_t now = sink.Notifies();
    if (now != seen) {
      seen = now;
      quiet_since = SinkClock::now();
      continue;
    }
    const auto quiet = SinkClock::now() - quiet_since;
    if (quiet >= std::chrono::seconds(3)) break;
    if (quiet >= std::chrono::milliseconds(500) &&
        CountIf(sink.State(), sids, HasFinal, final_value) == static_cast<int>(sids.size())) {
      timed_out = false;
      break;
    }
  }
  const SinkState after = sink.State();
  const long rss_after = light.RssKb();
  // The last arrival of an event asked for after start.
  auto last_arrival = start;
  for (const std::string &sid : sids) {
    auto it = after.find(sid);
    if (it != after.end() && !it->second.events.empty())
      last_arrival = std::max(last_arrival, it->second.events.back().at);
  }
  const auto done = timed_out ? limit : last_arrival;
  const double seconds = std::chrono::duration<double>(done - start).count();
  std::printf(
      "RESULT light=%s subscribers=%d changes=%d pace_ms=%d subscribed=%zu initial=%d "
      "complete=%d in_order=%d events=%zu seconds=%.4f rate=%.0f timed_out=%d rss_idle_kb=%ld "
      "rss_subscribed_kb=%ld rss_after_kb=%ld\n",
      name.c_str(), subscribers, changes, pace_ms, sids.size(), initial,
      CountIf(after, sids, HasFinal, final_value), CountIf(after, sids, FinalInOrder, final_value),
      sink.Notifies() - events_before, seconds,
      seconds > 0 ? static_cast<double>(subscribers) * changes / seconds : 0.0, timed_out ? 1 : 0,
      rss_idle, rss_subscribed, rss_after);
  return 0;
}

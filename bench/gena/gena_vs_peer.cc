// gena_vs_peer.cc - one light's event delivery to many subscribers, as
// figures that compare the library's light with the GUPnP peer light.
//
// Usage: gena_vs_peer NAME SUBSCRIBERS CHANGES PACE-MS EVENT-PATH -- LIGHT...
//
// Starts the light program (LIGHT... : gena_light or tests/peers
// gupnp_light, both taking "toggle", "burst N" and "quit" on standard input
// and printing "ready <description URL>" first), subscribes SUBSCRIBERS
// callbacks of one GenaEventSink to EVENT-PATH on the light's host and port,
// waits for every initial event, then has the light change Status CHANGES
// times: with PACE-MS 0 all at once ("burst N", unpaced), else one "toggle"
// every PACE-MS milliseconds (then "burst 0", whose answer carries the
// final value).  It waits until every subscriber holds the
// final value (at most 120 s), then until nothing more arrives, and prints
//   RESULT light=NAME subscribers=S changes=C pace_ms=P subscribed=A initial=I
//          complete=F in_order=O events=E seconds=T rate=R
// complete: subscribers whose last Status is the final value; in_order: of
// them, those whose SEQ ran 0, 1, 2... without a break; events: NOTIFY
// requests received after the initial ones; seconds: from the first change
// asked for until every subscriber held the final value (the time-out when
// one never did); rate: SUBSCRIBERS x CHANGES / seconds, the changes
// delivered per second (a light that folds several changes into one NOTIFY
// delivers them all with it).
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
  if (argc < 8 || std::strcmp(argv[6], "--") != 0) {
    std::fprintf(stderr,
                 "usage: %s NAME SUBSCRIBERS CHANGES PACE-MS EVENT-PATH -- LIGHT...\n", argv[0]);
    return 2;
  }
  const std::string name = argv[1];
  const int subscribers = std::atoi(argv[2]);
  const int changes = std::atoi(argv[3]);
  const int pace_ms = std::atoi(argv[4]);
  const std::string event_path = argv[5];
  if (subscribers < 1 || changes < 1 || pace_ms < 0) return 2;
  signal(SIGPIPE, SIG_IGN);
  korvane_test::RaiseFileLimit(subscribers * 4 + 1024);

  Light light(argv + 7);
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

  GenaEventSink sink(host);
  if (!sink.error().empty()) {
    std::fprintf(stderr, "gena_vs_peer: %s\n", sink.error().c_str());
    return 1;
  }
  std::vector<std::string> sids;
  for (int i = 0; i < subscribers; ++i) {
    const auto answer = korvane_test::GenaSubscribe(
        host, static_cast<uint16_t>(port), event_path,
        "<" + sink.Url("/s" + std::to_string(i)) + ">", "Second-1800");
    if (answer.status == 200 && !answer.sid.empty()) sids.push_back(answer.sid);
  }
  sink.WaitUntil(
      [&](const SinkState &s) {
        return CountIf(s, sids, HasInitial, "") == static_cast<int>(sids.size());
      },
      std::chrono::seconds(60));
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
  const std::string last = light.WaitLine("burst ", from, std::chrono::seconds(120));
  const std::string final_value = last.empty() ? "?" : last.substr(last.size() - 1);

  // Until every subscriber holds the final value; looked at every 2 ms.
  const auto limit = start + std::chrono::seconds(120);
  auto done = limit;
  while (SinkClock::now() < limit) {
    if (CountIf(sink.State(), sids, HasFinal, final_value) == static_cast<int>(sids.size())) {
      done = SinkClock::now();
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // Then until nothing more arrives for half a second.
  size_t seen = sink.Notifies();
  auto quiet_since = SinkClock::now();
  while (SinkClock::now() - quiet_since < std::chrono::milliseconds(500) &&
         SinkClock::now() < limit + std::chrono::seconds(10)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (sink.Notifies() != seen) {
      seen = sink.Notifies();
      quiet_since = SinkClock::now();
    }
  }
  const SinkState after = sink.State();
  const double seconds = std::chrono::duration<double>(done - start).count();
  std::printf(
      "RESULT light=%s subscribers=%d changes=%d pace_ms=%d subscribed=%zu initial=%d "
      "complete=%d in_order=%d events=%zu seconds=%.4f rate=%.0f\n",
      name.c_str(), subscribers, changes, pace_ms, sids.size(), initial,
      CountIf(after, sids, HasFinal, final_value), CountIf(after, sids, FinalInOrder, final_value),
      sink.Notifies() - events_before, seconds,
      seconds > 0 ? static_cast<double>(subscribers) * changes / seconds : 0.0);
  return 0;
}

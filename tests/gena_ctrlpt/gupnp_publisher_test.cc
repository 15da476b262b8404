// A GUPnP device as the publisher: the control point subscribes to it,
// receives its events under the local SID in order, renews and
// unsubscribes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/private_network.h"
#include "ctrlpt_harness.h"

namespace {

using ctrlpt_test::Client;
using ctrlpt_test::Library;
using ctrlpt_test::Seen;
using ctrlpt_test::SubscriptionCount;

// The peer script with a pipe each way.  Started before the library, so
// that no thread exists when it forks.
class Peer {
 public:
  explicit Peer(const std::string &script) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      dup2(out[1], 2);
      execl("/usr/bin/python3", "/usr/bin/python3", script.c_str(), static_cast<char *>(nullptr));
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    to_ = in[1];
    from_ = out[0];
  }
  ~Peer() {
    if (to_ >= 0) close(to_);
    if (from_ >= 0) close(from_);
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  Peer(const Peer &) = delete;
  Peer &operator=(const Peer &) = delete;

  // The next line starting with prefix (the others are kept in the
  // transcript); false at the end of output or after the generous bound.
  bool Expect(const std::string &prefix, std::string *line) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
      const size_t eol = buffer_.find('\n');
      if (eol != std::string::npos) {
        *line = buffer_.substr(0, eol);
        buffer_.erase(0, eol + 1);
        transcript_ += *line + "\n";
        if (line->compare(0, prefix.size(), prefix) == 0) return true;
        continue;
      }
      if (std::chrono::steady_clock::now() > end) return false;
      pollfd p = {from_, POLLIN, 0};
      if (poll(&p, 1, 200) <= 0) continue;
      char chunk[4096];
      const ssize_t n = read(from_, chunk, sizeof chunk);
      if (n <= 0) return false;
      buffer_.append(chunk, static_cast<size_t>(n));
    }
  }
  void Send(const std::string &line) {
    const std::string text = line + "\n";
    ssize_t ignored = write(to_, text.data(), text.size());
    (void)ignored;
  }
  const std::string &transcript() const { return transcript_; }

 private:
  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
  std::string buffer_;
  std::string transcript_;
};

TEST(GupnpPublisher, SubscribeReceiveRenewUnsubscribe) {
  KORVANE_REQUIRE_PRIVATE_NETWORK();
  const char *source = std::getenv("KORVANE_SOURCE_DIR");
  ASSERT_NE(nullptr, source);
  Peer peer(std::string(source) + "/tests/gena_ctrlpt/gupnp_light.py");
  std::string line;
  if (!peer.Expect("ready ", &line)) {
    if (peer.transcript().find("gupnp bindings missing") != std::string::npos)
      GTEST_SKIP() << peer.transcript();
    FAIL() << peer.transcript();
  }
  const std::string url = line.substr(6);

  Library library;
  ASSERT_TRUE(library.ok());
  Client client;
  int timeout = 1800;
  std::string sid;
  ASSERT_EQ(UPNP_E_SUCCESS, client.Subscribe(url, &timeout, &sid)) << url;
  EXPECT_NE(0, timeout);
  EXPECT_EQ("uuid:", sid.substr(0, 5));

  // The events with a value are the notified ones, in order.  (The script
  // cannot answer GUPnP's query for the initial value, so GUPnP's first
  // events carry an empty property set.)
  auto valued = [&] {
    std::vector<std::string> out;
    for (const Seen &e : client.Events(UPNP_EV_EVENT_RECEIVED))
      if (e.Value() != "<none>") out.push_back(e.Value());
    return out;
  };
  const char *values[] = {"1", "0", "1"};
  for (const char *v : values) {
    peer.Send(std::string("notify ") + v);
    ASSERT_TRUE(peer.Expect("notified", &line)) << peer.transcript();
  }
  ASSERT_TRUE(ctrlpt_test::Eventually([&] { return valued().size() == 3; })) << peer.transcript();
  int renewed = 600;
  EXPECT_EQ(UPNP_E_SUCCESS, client.Renew(sid, &renewed));
  peer.Send("notify 0");
  ASSERT_TRUE(peer.Expect("notified", &line)) << peer.transcript();
  ASSERT_TRUE(ctrlpt_test::Eventually([&] { return valued().size() == 4; })) << peer.transcript();
  EXPECT_EQ((std::vector<std::string>{"1", "0", "1", "0"}), valued());

  const std::vector<Seen> events = client.Events(UPNP_EV_EVENT_RECEIVED);
  EXPECT_EQ(0, events[0].seq);
  for (size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(sid, events[i].sid);
    if (i > 0) {
      EXPECT_EQ(events[i - 1].seq + 1, events[i].seq);
    }
  }
  EXPECT_EQ(UPNP_E_SUCCESS, client.Unsubscribe(sid));
  EXPECT_EQ(0, SubscriptionCount(client.handle()));
  peer.Send("quit");
}

}  // namespace

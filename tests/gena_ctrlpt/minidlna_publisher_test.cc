// MiniDLNA as the publisher: its subscriptions are granted, renewed and
// cancelled by the control point.  (MiniDLNA's NOTIFY requests do not
// arrive on these machines, so only its answers are checked.)
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "common/private_network.h"
#include "ctrlpt_harness.h"
#include "genlib/miniserver/miniserver_internal.h"

namespace {

using ctrlpt_test::Client;
using ctrlpt_test::Library;
using ctrlpt_test::SubscriptionCount;

constexpr const char kServer[] = "/usr/sbin/minidlnad";
constexpr int kPort = 8200;

// minidlnad in the foreground on lo, serving an empty media directory.
// Started before the library, so that no thread exists when it forks.
class MiniDlna {
 public:
  MiniDlna() {
    char dir[] = "/tmp/korvane-minidlna-XXXXXX";
    if (mkdtemp(dir) == nullptr) return;
    dir_ = dir;
    mkdir((dir_ + "/media").c_str(), 0700);
    const std::string conf = dir_ + "/minidlna.conf";
    FILE *f = std::fopen(conf.c_str(), "w");
    if (f == nullptr) return;
    std::fprintf(f,
                 "media_dir=%s/media\nnetwork_interface=lo\nport=%d\ndb_dir=%s\nlog_dir=%s\n"
                 "friendly_name=Korvane test\ninotify=no\n",
                 dir_.c_str(), kPort, dir_.c_str(), dir_.c_str());
    std::fclose(f);
    const std::string pidfile = dir_ + "/pid";
    pid_ = fork();
    if (pid_ == 0) {
      const std::string log = dir_ + "/out.log";
      FILE *out = std::freopen(log.c_str(), "w", stdout);
      (void)out;
      dup2(1, 2);
      execl(kServer, kServer, "-f", conf.c_str(), "-d", "-P", pidfile.c_str(),
            static_cast<char *>(nullptr));
      _exit(127);
    }
  }
  ~MiniDlna() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      int status = 0;
      while (waitpid(pid_, &status, WNOHANG) != pid_) {
        if (std::chrono::steady_clock::now() > end) {
          kill(pid_, SIGKILL);
          waitpid(pid_, &status, 0);
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }
    if (!dir_.empty()) {
      const std::string command = "rm -rf '" + dir_ + "'";
      int ignored = std::system(command.c_str());
      (void)ignored;
    }
  }
  MiniDlna(const MiniDlna &) = delete;
  MiniDlna &operator=(const MiniDlna &) = delete;

  // True once the server accepts connections (generous bound).
  bool WaitReady() {
    if (pid_ <= 0) return false;
    return ctrlpt_test::Eventually([] {
      const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(kPort);
      inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
      const bool up = connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
      close(fd);
      return up;
    });
  }

 private:
  std::string dir_;
  pid_t pid_ = -1;
};

TEST(MiniDlnaPublisher, SubscribeRenewUnsubscribe) {
  KORVANE_REQUIRE_PRIVATE_NETWORK();
  if (access(kServer, X_OK) != 0) GTEST_SKIP() << kServer << " is not installed";
  MiniDlna server;
  ASSERT_TRUE(server.WaitReady());
  Library library;
  ASSERT_TRUE(library.ok());
  // MiniDLNA opens connections to the callback URL and sends nothing on
  // them; the server waits each out for its request budget, also when it
  // stops at the end.
  MiniServerSetRequestTimeout(2);
  Client client;
  const std::string base = "http://127.0.0.1:" + std::to_string(kPort);

  int timeout = 300;
  std::string content;
  ASSERT_EQ(UPNP_E_SUCCESS, client.Subscribe(base + "/evt/ContentDir", &timeout, &content));
  EXPECT_GT(timeout, 0);
  int other_timeout = -1;
  std::string connections;
  ASSERT_EQ(UPNP_E_SUCCESS,
            client.Subscribe(base + "/evt/ConnectionMgr", &other_timeout, &connections));
  EXPECT_NE(content, connections);
  EXPECT_EQ(2, SubscriptionCount(client.handle()));

  int renewed = 600;
  EXPECT_EQ(UPNP_E_SUCCESS, client.Renew(content, &renewed));
  EXPECT_GT(renewed, 0);
  EXPECT_EQ(UPNP_E_SUCCESS, client.Unsubscribe(content));
  EXPECT_EQ(1, SubscriptionCount(client.handle()));
  int again = 600;
  EXPECT_EQ(UPNP_E_INVALID_SID, client.Renew(content, &again));

  // A path MiniDLNA has no service for.
  int refused = 300;
  std::string none;
  EXPECT_LT(client.Subscribe(base + "/evt/Nothing", &refused, &none), 0);
  EXPECT_EQ("", none);
  // Unregistering cancels the remaining one at the server.
  EXPECT_EQ(UPNP_E_SUCCESS, client.Unregister());
}

}  // namespace

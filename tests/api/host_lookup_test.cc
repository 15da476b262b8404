// The local address found by the host-name lookup, with a host name and a
// hosts file of the test's own.
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "api/upnpapi.h"
#include "common/private_network.h"
#include "upnp.h"

namespace {

// Gives the process a host name and a hosts file of its own: new UTS and
// mount namespaces (mounts made private first, so nothing reaches the rest
// of the machine), the hosts text bind-mounted over /etc/hosts.  Returns an
// empty text, or why it could not be done.
std::string UsePrivateHostName(const char *name, const std::string &hosts) {
  if (unshare(CLONE_NEWNS | CLONE_NEWUTS) != 0)
    return std::string("unshare: ") + std::strerror(errno);
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return std::string("private mounts: ") + std::strerror(errno);
  }
  char cwd[4096];
  if (getcwd(cwd, sizeof(cwd)) == nullptr) return "getcwd failed";
  const std::string file = std::string(cwd) + "/hosts." + std::to_string(getpid());
  {
    std::ofstream out(file);
    out << hosts;
    if (!out) return "cannot write " + file;
  }
  const int bound = mount(file.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr);
  const int error = errno;
  unlink(file.c_str());  // the mount keeps the file alive
  if (bound != 0) return std::string("bind /etc/hosts: ") + std::strerror(error);
  if (sethostname(name, std::strlen(name)) != 0)
    return std::string("sethostname: ") + std::strerror(errno);
  return "";
}

#define REQUIRE_PRIVATE_HOST(name, hosts)                                \
  do {                                                                   \
    KORVANE_REQUIRE_PRIVATE_NETWORK();                                   \
    const std::string why_ = UsePrivateHostName((name), (hosts));        \
    if (!why_.empty()) GTEST_SKIP() << "no private host name: " << why_; \
  } while (0)

TEST(HostLookup, SeveralAddressesServeOnTheFirst) {
  REQUIRE_PRIVATE_HOST("korvane-multi",
                       "127.0.0.5 korvane-multi\n127.0.0.6 korvane-multi\n127.0.0.1 localhost\n");
  char text[UPNP_ADDRESS_SIZE] = {0};
  ASSERT_EQ(getlocalhostname(text, UPNP_ADDRESS_SIZE - 1), 0);
  EXPECT_STREQ(text, "127.0.0.5");
  ASSERT_EQ(UpnpInit(nullptr, 0), UPNP_E_SUCCESS);
  ASSERT_NE(UpnpGetServerIpAddress(), nullptr);
  EXPECT_STREQ(UpnpGetServerIpAddress(), "127.0.0.5");
  EXPECT_EQ(UpnpFinish(), UPNP_E_SUCCESS);
}

TEST(HostLookup, UnresolvableNameFailsInitAndLeavesNothingRunning) {
  REQUIRE_PRIVATE_HOST("korvane-nowhere", "127.0.0.1 localhost\n");
  char text[UPNP_ADDRESS_SIZE] = {0};
  EXPECT_EQ(getlocalhostname(text, UPNP_ADDRESS_SIZE - 1), UPNP_E_INIT);
  EXPECT_EQ(UpnpInit(nullptr, 0), UPNP_E_INIT_FAILED);
  EXPECT_EQ(UpnpSdkInit.load(), 0);
  EXPECT_EQ(UpnpGetServerIpAddress(), nullptr);
  EXPECT_EQ(UpnpFinish(), UPNP_E_FINISH);
  // Everything the start had made is gone again.
  EXPECT_EQ(SendThreadPool.threadCount, 0);
  EXPECT_EQ(RecvThreadPool.threadCount, 0);
  EXPECT_EQ(MiniServerThreadPool.threadCount, 0);
  // A start with an explicit address still works afterwards.
  ASSERT_EQ(UpnpInit("127.0.0.1", 0), UPNP_E_SUCCESS);
  EXPECT_EQ(UpnpFinish(), UPNP_E_SUCCESS);
}

}  // namespace

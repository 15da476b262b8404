// UpnpInit and UpnpFinish, and what they leave behind.
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "api/upnpapi.h"
#include "common/private_network.h"
#include "upnp.h"

namespace {

TEST(Lifecycle, FinishWithoutInit) {
  EXPECT_EQ(UpnpFinish(), UPNP_E_FINISH);
  EXPECT_EQ(UpnpGetServerPort(), 0);
  EXPECT_EQ(UpnpGetServerIpAddress(), nullptr);
}

TEST(Lifecycle, InitTwiceThenFinishAndInitAgain) {
  KORVANE_REQUIRE_PRIVATE_NETWORK();
  ASSERT_EQ(UpnpInit("127.0.0.1", 0), UPNP_E_SUCCESS);
  ASSERT_NE(UpnpGetServerIpAddress(), nullptr);
  EXPECT_STREQ(UpnpGetServerIpAddress(), "127.0.0.1");
  const std::string nls = NlsIdentifier;
  EXPECT_EQ(nls.size(), 36u);

  // A second UpnpInit changes nothing.
  EXPECT_EQ(UpnpInit("127.0.0.2", 50000), UPNP_E_INIT);
  EXPECT_STREQ(UpnpGetServerIpAddress(), "127.0.0.1");
  EXPECT_EQ(std::string(NlsIdentifier), nls);

  EXPECT_EQ(UpnpFinish(), UPNP_E_SUCCESS);
  EXPECT_EQ(UpnpGetServerPort(), 0);
  EXPECT_EQ(UpnpGetServerIpAddress(), nullptr);
  EXPECT_EQ(UpnpFinish(), UPNP_E_FINISH);

  ASSERT_EQ(UpnpInit("127.0.0.1", 0), UPNP_E_SUCCESS);
  EXPECT_NE(std::string(NlsIdentifier), nls) << "every start makes a new NLS identifier";
  EXPECT_EQ(UpnpFinish(), UPNP_E_SUCCESS);
}

TEST(Lifecycle, InitWithoutAddressUsesTheHostName) {
  KORVANE_REQUIRE_PRIVATE_NETWORK();
  char expected[UPNP_ADDRESS_SIZE] = {0};
  const int lookup = getlocalhostname(expected, UPNP_ADDRESS_SIZE - 1);
  const int ret = UpnpInit(nullptr, 0);
  if (lookup != 0) {
    // A host whose name does not resolve cannot be served.
    EXPECT_EQ(lookup, UPNP_E_INIT);
    EXPECT_EQ(ret, UPNP_E_INIT_FAILED);
    EXPECT_EQ(UpnpGetServerIpAddress(), nullptr);
    EXPECT_EQ(UpnpFinish(), UPNP_E_FINISH);
    return;
  }
  ASSERT_EQ(ret, UPNP_E_SUCCESS);
  ASSERT_NE(UpnpGetServerIpAddress(), nullptr);
  EXPECT_STREQ(UpnpGetServerIpAddress(), expected);
  EXPECT_EQ(UpnpFinish(), UPNP_E_SUCCESS);
  ASSERT_EQ(UpnpInit(nullptr, 0), UPNP_E_SUCCESS);
  EXPECT_EQ(UpnpFinish(), UPNP_E_SUCCESS);
}

TEST(Lifecycle, PoolsAndTimerRunWithTheirAttributes) {
  KORVANE_REQUIRE_PRIVATE_NETWORK();
  ASSERT_EQ(UpnpInit("127.0.0.1", 0), UPNP_E_SUCCESS);
  for (ThreadPool *pool : {&SendThreadPool, &RecvThreadPool, &MiniServerThreadPool}) {
    pthread_mutex_lock(&pool->mutex);
    EXPECT_EQ(pool->attr.maxWorkers, 12);
    EXPECT_EQ(pool->attr.minWorkers, 2);
    EXPECT_EQ(pool->attr.stackSize, 0);
    EXPECT_EQ(pool->attr.jobsPerWorker, 10);
    EXPECT_EQ(pool->attr.idleTimeout, 5000);
    EXPECT_EQ(pool->attr.maxPendingJobs, 100);
    EXPECT_EQ(pool->attr.starvationTimeout, 500);
    EXPECT_EQ(pool->attr.schedulingPolicy, 0);
    EXPECT_GE(pool->threadCount, 2);
    pthread_mutex_unlock(&pool->mutex);
  }
  // The timer thread is the one persistent job of the Send pool.
  pthread_mutex_lock(&SendThreadPool.mutex);
  EXPECT_EQ(SendThreadPool.persistentCount, 1);
  pthread_mutex_unlock(&SendThreadPool.mutex);
  EXPECT_EQ(SdkTimerThread.pool, &SendThreadPool);
  EXPECT_EQ(UpnpFinish(), UPNP_E_SUCCESS);
  EXPECT_EQ(SendThreadPool.threadCount, 0);
  EXPECT_EQ(RecvThreadPool.threadCount, 0);
  EXPECT_EQ(MiniServerThreadPool.threadCount, 0);
}

// UpnpFinish looks the handles up under the handle lock: while another
// thread holds it for writing (a registration in progress, say), UpnpFinish
// waits before it reads the table, and so before it stops anything.
TEST(Lifecycle, FinishLooksUpTheHandlesUnderTheLock) {
  KORVANE_REQUIRE_PRIVATE_NETWORK();
  ASSERT_EQ(UpnpInit("127.0.0.1", 0), UPNP_E_SUCCESS);
  const auto timerRunning = [] {
    return __atomic_load_n(&SdkTimerThread.pool, __ATOMIC_ACQUIRE) != nullptr;
  };
  ASSERT_TRUE(timerRunning());
  HandleWriteLock();
  std::thread finish([] { EXPECT_EQ(UpnpFinish(), UPNP_E_SUCCESS); });
  // Long enough for an unlocked UpnpFinish to reach the timer; a locked one
  // never gets there while the lock is held, however long this takes.
  bool stoppedUnderLock = false;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  while (!stoppedUnderLock && std::chrono::steady_clock::now() < end) {
    stoppedUnderLock = !timerRunning();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_FALSE(stoppedUnderLock) << "UpnpFinish went on while the handle lock was held";
  if (stoppedUnderLock) {
    // The lock is destroyed by now: do not touch it again.
    finish.join();
    return;
  }
  HandleUnlock();
  finish.join();
  EXPECT_FALSE(timerRunning());
  EXPECT_EQ(UpnpSdkInit.load(), 0);
}

TEST(Lifecycle, LongAddressTextIsCut) {
  KORVANE_REQUIRE_PRIVATE_NETWORK();
  const char *longText = "127.000.000.001.000.000.000";
  // The 21 characters kept are no address the mini server can bind, so the
  // start fails; the stored text shows the cut.
  EXPECT_EQ(UpnpInit(longText, 0), UPNP_E_SOCKET_BIND);
  EXPECT_EQ(std::string(ServerIpAddress), std::string(longText, 21));
  EXPECT_EQ(UpnpFinish(), UPNP_E_FINISH);
}

TEST(Lifecycle, ServerPortIsTheMiniServersPort) {
  KORVANE_REQUIRE_PRIVATE_NETWORK();
  ASSERT_EQ(UpnpInit("127.0.0.1", 0), UPNP_E_SUCCESS);
  EXPECT_EQ(UpnpGetServerPort(), ServerPortV4);
  EXPECT_EQ(UpnpFinish(), UPNP_E_SUCCESS);
  EXPECT_EQ(UpnpGetServerPort(), 0);
}

TEST(Lifecycle, StateBeforeInit) {
  EXPECT_EQ(MaxContentLength, DEFAULT_MAX_CONTENT_LENGTH);
  EXPECT_EQ(ServerInterfaceIndex, 0xffffffffu);
  EXPECT_EQ(ServerIpv6LinkLocal[0], '\0');
  EXPECT_EQ(ServerIpv6Global[0], '\0');
  EXPECT_EQ(UpnpSdkInit.load(), 0);
}

TEST(Lifecycle, GetLocalHostNameCutsToTheLimit) {
  char full[UPNP_ADDRESS_SIZE];
  std::memset(full, 'x', sizeof(full));
  if (getlocalhostname(full, UPNP_ADDRESS_SIZE - 1) != 0)
    GTEST_SKIP() << "host name does not resolve";
  const std::string text = full;
  ASSERT_GE(text.size(), 7u);
  char cut[8];
  std::memset(cut, 'x', sizeof(cut));
  ASSERT_EQ(getlocalhostname(cut, 3), 0);
  EXPECT_EQ(std::string(cut), text.substr(0, 3));
}

}  // namespace

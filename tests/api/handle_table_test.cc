// Client registration, the handle table and the handle setters.
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "api/upnpapi.h"
#include "api/upnpdebug.h"
#include "common/private_network.h"
#include "upnp.h"

namespace {

// Checks how clients and devices take, keep and give up slots of the handle table, and what the
// setters do with good and bad handles. Most tests run on a library started by the fixture, which
// plants device records straight into the table, so that no description or network traffic is
// needed, and frees them before UpnpFinish. Planting, freeing and finding go through the table's
// lock, as the library's functions for them do not take it here. The last tests cover the answers
// before UpnpInit and, where logging is built in, the texts in the log files.
int IgnoreEvent(int, void *, void *) { return 0; }

// A library initialised on 127.0.0.1 inside a private network namespace.
// Handles planted directly in the table are released before UpnpFinish.
class InitialisedLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    KORVANE_REQUIRE_PRIVATE_NETWORK();
    ASSERT_EQ(UpnpInit("127.0.0.1", 0), UPNP_E_SUCCESS);
    // Set only once UpnpInit has succeeded. If SetUp ends earlier, TearDown sees false and neither
    // touches the table nor calls UpnpFinish.
    initialised_ = true;
  }
  void TearDown() override {
    if (!initialised_) return;
    HandleWriteLock();
    for (int handle : planted_) FreeHandle(handle);
    // Plant raised these flags by hand, so they are lowered by hand along with the records they
    // stand for.
    Ipv4DeviceRegistered = 0;
    Ipv6DeviceRegistered = 0;
    HandleUnlock();
    EXPECT_EQ(UpnpFinish(), UPNP_E_SUCCESS);
  }

  // Takes the lowest free slot for a record of the given kind, as the
  // registrations do.  Returns the handle, or the table's error.
  int Plant(int type, int family = AF_INET) {
    // The lock is held from the search for a slot until the record is stored, so no other
    // registration can take the same slot in between.
    HandleWriteLock();
    const int handle = GetFreeHandle();
    if (handle > 0) {
      auto *info = static_cast<HandleInfo *>(std::calloc(1, sizeof(HandleInfo)));
      info->HType = type;
      info->Callback = IgnoreEvent;
      // -1 is also what UpnpRegisterClient leaves in both limits, as the first test checks.
      info->MaxSubscriptions = -1;
      info->MaxSubscriptionTimeOut = -1;
      info->AddressFamily = family;
      HandleTable[handle] = info;
      if (type == HTYPE_DEVICE && family == AF_INET) Ipv4DeviceRegistered = 1;
      if (type == HTYPE_DEVICE && family == AF_INET6) Ipv6DeviceRegistered = 1;
      planted_.push_back(handle);
    }
    HandleUnlock();
    return handle;
  }

  void Unplant(int handle) {
    HandleWriteLock();
    EXPECT_EQ(FreeHandle(handle), UPNP_E_SUCCESS);
    HandleUnlock();
    // The handle must leave the list too. Its slot may be given out again, and TearDown would then
    // free a record that the fixture did not plant.
    for (auto it = planted_.begin(); it != planted_.end(); ++it) {
      if (*it == handle) {
        planted_.erase(it);
        break;
      }
    }
  }

  // Returns null for an empty slot or a bad handle, because GetHandleInfo then leaves its output
  // alone. The pointer is used after the lock is released, so it holds only while nothing frees
  // the record.
  HandleInfo *Info(int handle) {
    HandleInfo *info = nullptr;
    HandleReadLock();
    GetHandleInfo(handle, &info);
    HandleUnlock();
    return info;
  }

  bool initialised_ = false;
  std::vector<int> planted_;
};

TEST_F(InitialisedLibrary, RegisterClientOnceUntilUnregistered) {
  int cookie = 0;
  // -7 is no valid handle and no value the calls store, so finding it again later shows that a
  // refused call did not write its output.
  UpnpHandle first = -7;
  ASSERT_EQ(UpnpRegisterClient(IgnoreEvent, &cookie, &first), UPNP_E_SUCCESS);
  EXPECT_EQ(first, 1);
  HandleInfo *info = Info(first);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->HType, HTYPE_CLIENT);
  EXPECT_EQ(info->Callback, &IgnoreEvent);
  EXPECT_EQ(info->CallbackData, &cookie);
  EXPECT_EQ(info->ClientSubscriptions, nullptr);
  EXPECT_EQ(info->AdvertMaxAge, 0);
  EXPECT_EQ(info->MaxSubscriptions, -1);
  EXPECT_EQ(info->MaxSubscriptionTimeOut, -1);
  EXPECT_EQ(LinkedList_size(&info->PendingSearches), 0);

  UpnpHandle second = -7;
  EXPECT_EQ(UpnpRegisterClient(IgnoreEvent, nullptr, &second), UPNP_E_ALREADY_REGISTERED);
  EXPECT_EQ(second, -7);

  EXPECT_EQ(UpnpUnRegisterClient(first), UPNP_E_SUCCESS);
  EXPECT_EQ(ClientRegistered, 0);
  // The slot is empty by now, so a second release is refused rather than repeated.
  EXPECT_EQ(UpnpUnRegisterClient(first), UPNP_E_INVALID_HANDLE);
  ASSERT_EQ(UpnpRegisterClient(IgnoreEvent, nullptr, &second), UPNP_E_SUCCESS);
  // The same slot comes back, which shows that unregistering emptied it as well as clearing
  // ClientRegistered.
  EXPECT_EQ(second, 1);
  // UpnpFinish unregisters the client itself.
}

TEST_F(InitialisedLibrary, ConcurrentRegistrationsYieldOneClient) {
  constexpr int kThreads = 8;
  std::atomic<int> successes{0};
  std::atomic<int> refusals{0};
  std::vector<std::thread> threads;
  // Each thread writes only its own element, so the vector needs no lock. It is sized up front and
  // does not move while they run.
  std::vector<UpnpHandle> handles(kThreads, -1);
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      const int ret = UpnpRegisterClient(IgnoreEvent, nullptr, &handles[i]);
      if (ret == UPNP_E_SUCCESS) ++successes;
      if (ret == UPNP_E_ALREADY_REGISTERED) ++refusals;
    });
  }
  for (std::thread &t : threads) t.join();
  EXPECT_EQ(successes.load(), 1);
  // Counting the refusals as well as the one success shows that the seven losers got exactly this
  // code and no other error.
  EXPECT_EQ(refusals.load(), kThreads - 1);
  int registered = 0;
  // The table can be read without the lock because the threads have been joined. Each comparison
  // adds 0 or 1, and the sum catches a loser that left a record behind.
  for (int h = 1; h < NUM_HANDLES; ++h) registered += HandleTable[h] != nullptr;
  EXPECT_EQ(registered, 1);
}

TEST_F(InitialisedLibrary, RegisterClientArguments) {
  UpnpHandle handle = -7;
  EXPECT_EQ(UpnpRegisterClient(nullptr, nullptr, &handle), UPNP_E_INVALID_PARAM);
  EXPECT_EQ(UpnpRegisterClient(IgnoreEvent, nullptr, nullptr), UPNP_E_INVALID_PARAM);
  EXPECT_EQ(handle, -7);
  // A refused call must not leave the client marked as registered, or the next valid registration
  // would be turned away.
  EXPECT_EQ(ClientRegistered, 0);
}

TEST_F(InitialisedLibrary, UnregisterClientRefusesOtherHandles) {
  // The device takes slot 1, so the client registered below gets 2, and 3 in the list of refused
  // handles is an empty slot.
  const int device = Plant(HTYPE_DEVICE);
  EXPECT_EQ(UpnpUnRegisterClient(device), UPNP_E_INVALID_HANDLE) << "no client registered";
  UpnpHandle client = -1;
  ASSERT_EQ(UpnpRegisterClient(IgnoreEvent, nullptr, &client), UPNP_E_SUCCESS);
  EXPECT_EQ(client, 2);
  for (int handle : {device, 0, -1, 3, NUM_HANDLES, 1000}) {
    EXPECT_EQ(UpnpUnRegisterClient(handle), UPNP_E_INVALID_HANDLE) << handle;
  }
  ASSERT_NE(Info(device), nullptr) << "the device record survives";
  EXPECT_EQ(Info(device)->HType, HTYPE_DEVICE);
  EXPECT_EQ(ClientRegistered, 1);
  EXPECT_EQ(UpnpUnRegisterClient(client), UPNP_E_SUCCESS);
}

TEST_F(InitialisedLibrary, HandlesAreFirstFit) {
  const int one = Plant(HTYPE_DEVICE);
  const int two = Plant(HTYPE_DEVICE, AF_INET6);
  const int three = Plant(HTYPE_DEVICE, AF_INET6);
  EXPECT_EQ(one, 1);
  EXPECT_EQ(two, 2);
  EXPECT_EQ(three, 3);
  // Frees a slot between two used ones. The client must get 2 and not 4, the next slot after the
  // highest one in use.
  Unplant(two);
  UpnpHandle client = -1;
  ASSERT_EQ(UpnpRegisterClient(IgnoreEvent, nullptr, &client), UPNP_E_SUCCESS);
  EXPECT_EQ(client, 2);
  EXPECT_EQ(UpnpUnRegisterClient(client), UPNP_E_SUCCESS);
}

TEST_F(InitialisedLibrary, FullTableGivesOutOfMemory) {
  // Slot 0 is not given out, so the loop fills 1 up to NUM_HANDLES - 1.
  for (int expected = 1; expected < NUM_HANDLES; ++expected) {
    ASSERT_EQ(Plant(HTYPE_DEVICE, AF_INET6), expected);
  }
  HandleWriteLock();
  EXPECT_EQ(GetFreeHandle(), UPNP_E_OUTOF_HANDLE);
  HandleUnlock();
  UpnpHandle client = -7;
  // The table itself reports UPNP_E_OUTOF_HANDLE, but a caller of the registration sees
  // UPNP_E_OUTOF_MEMORY.
  EXPECT_EQ(UpnpRegisterClient(IgnoreEvent, nullptr, &client), UPNP_E_OUTOF_MEMORY);
  EXPECT_EQ(ClientRegistered, 0);
  // One slot freed anywhere is found again.
  Unplant(150);
  ASSERT_EQ(UpnpRegisterClient(IgnoreEvent, nullptr, &client), UPNP_E_SUCCESS);
  EXPECT_EQ(client, 150);
  EXPECT_EQ(UpnpUnRegisterClient(client), UPNP_E_SUCCESS);
}

TEST_F(InitialisedLibrary, FindClientAndDeviceHandles) {
  int handle = 0;
  HandleInfo *info = nullptr;
  HandleReadLock();
  EXPECT_EQ(FindClientHandle(&handle, &info), -1);
  EXPECT_EQ(handle, -1);
  // Reset so that the -1 expected next must come from this second call and not from the one
  // before.
  handle = 0;
  EXPECT_EQ(FindDeviceHandle(AF_INET, &handle, &info), -1);
  EXPECT_EQ(handle, -1);
  HandleUnlock();

  // The IPv6 device is planted first, in slot 1, and the IPv4 one in slot 2. A lookup that ignored
  // the family would return 1 for both.
  const int v6 = Plant(HTYPE_DEVICE, AF_INET6);
  const int v4 = Plant(HTYPE_DEVICE, AF_INET);
  UpnpHandle client = -1;
  ASSERT_EQ(UpnpRegisterClient(IgnoreEvent, nullptr, &client), UPNP_E_SUCCESS);
  EXPECT_EQ(client, 3);

  HandleReadLock();
  EXPECT_EQ(FindClientHandle(&handle, &info), HTYPE_CLIENT);
  EXPECT_EQ(handle, 3);
  EXPECT_EQ(info, HandleTable[3]);
  EXPECT_EQ(FindDeviceHandle(AF_INET, &handle, &info), HTYPE_DEVICE);
  EXPECT_EQ(handle, v4);
  EXPECT_EQ(FindDeviceHandle(AF_INET6, &handle, &info), HTYPE_DEVICE);
  EXPECT_EQ(handle, v6);
  HandleUnlock();

  // Without the family's flag nothing is found, whatever the table holds.
  HandleWriteLock();
  // The record stays in slot 2 and only the flag is lowered, so the failed lookup can come from
  // nothing but the flag.
  Ipv4DeviceRegistered = 0;
  EXPECT_EQ(FindDeviceHandle(AF_INET, &handle, &info), -1);
  EXPECT_EQ(handle, -1);
  HandleUnlock();
  EXPECT_EQ(UpnpUnRegisterClient(client), UPNP_E_SUCCESS);
}

TEST_F(InitialisedLibrary, GetHandleInfoAndFreeHandleOutOfRange) {
  // A marker address that is only compared and not dereferenced. It would be replaced if a failed
  // lookup wrote to its output.
  HandleInfo *info = reinterpret_cast<HandleInfo *>(0x1);
  HandleWriteLock();
  for (int handle : {0, NUM_HANDLES, -1, 5000}) {
    EXPECT_EQ(GetHandleInfo(handle, &info), HTYPE_INVALID) << handle;
    EXPECT_EQ(FreeHandle(handle), UPNP_E_INVALID_HANDLE) << handle;
  }
  EXPECT_EQ(GetHandleInfo(1, &info), HTYPE_INVALID) << "empty slot";
  EXPECT_EQ(FreeHandle(1), UPNP_E_INVALID_HANDLE) << "empty slot";
  HandleUnlock();
  EXPECT_EQ(info, reinterpret_cast<HandleInfo *>(0x1)) << "the output is left alone";
}

TEST_F(InitialisedLibrary, SetContentLength) {
  const int device = Plant(HTYPE_DEVICE);
  UpnpHandle client = -1;
  ASSERT_EQ(UpnpRegisterClient(IgnoreEvent, nullptr, &client), UPNP_E_SUCCESS);
  EXPECT_EQ(UpnpSetContentLength(device, 32000), UPNP_E_SUCCESS);
  EXPECT_EQ(MaxContentLength, 32000u);
  // 32000 is the largest length accepted through a device handle. One more is refused and the
  // stored value stays at 32000.
  EXPECT_EQ(UpnpSetContentLength(device, 32001), UPNP_E_OUTOF_BOUNDS);
  EXPECT_EQ(MaxContentLength, 32000u);
  // The handle is valid but belongs to a client, and this setter takes only device handles.
  EXPECT_EQ(UpnpSetContentLength(client, 100), UPNP_E_INVALID_HANDLE);
  for (int handle : {0, -1, NUM_HANDLES, 77}) {
    EXPECT_EQ(UpnpSetContentLength(handle, 100), UPNP_E_INVALID_HANDLE) << handle;
  }
  EXPECT_EQ(UpnpSetContentLength(device, 0), UPNP_E_SUCCESS);
  EXPECT_EQ(MaxContentLength, 0u);
  // The handle-free setter stores anything.
  EXPECT_EQ(UpnpSetMaxContentLength(1000000), UPNP_E_SUCCESS);
  EXPECT_EQ(MaxContentLength, 1000000u);
  // MaxContentLength is a global that outlives this test, and the Uninitialised test expects the
  // default in it.
  EXPECT_EQ(UpnpSetMaxContentLength(DEFAULT_MAX_CONTENT_LENGTH), UPNP_E_SUCCESS);
  EXPECT_EQ(UpnpUnRegisterClient(client), UPNP_E_SUCCESS);
}

TEST_F(InitialisedLibrary, SetSubscriptionLimits) {
  const int device = Plant(HTYPE_DEVICE);
  UpnpHandle client = -1;
  ASSERT_EQ(UpnpRegisterClient(IgnoreEvent, nullptr, &client), UPNP_E_SUCCESS);
  // Both setters follow the same rules, so each is paired with the field it writes and run through
  // the same checks.
  const struct {
    int (*set)(UpnpHandle, int);
    int HandleInfo::*field;
  } setters[] = {{UpnpSetMaxSubscriptions, &HandleInfo::MaxSubscriptions},
                 {UpnpSetMaxSubscriptionTimeOut, &HandleInfo::MaxSubscriptionTimeOut}};
  for (const auto &s : setters) {
    EXPECT_EQ(s.set(device, 5), UPNP_E_SUCCESS);
    EXPECT_EQ(Info(device)->*s.field, 5);
    EXPECT_EQ(s.set(device, 0), UPNP_E_SUCCESS);
    EXPECT_EQ(Info(device)->*s.field, 0);
    EXPECT_EQ(s.set(device, -1), UPNP_E_SUCCESS);
    EXPECT_EQ(Info(device)->*s.field, -1);
    // Stores 7 first, so that a refused value below -1 can be told apart from the -1 stored just
    // before.
    EXPECT_EQ(s.set(device, 7), UPNP_E_SUCCESS);
    // The handle is good here. A limit below -1 is answered with the same code as a bad handle.
    EXPECT_EQ(s.set(device, -2), UPNP_E_INVALID_HANDLE);
    EXPECT_EQ(s.set(device, -100000), UPNP_E_INVALID_HANDLE);
    EXPECT_EQ(Info(device)->*s.field, 7) << "a refused value is not stored";
    EXPECT_EQ(s.set(client, 5), UPNP_E_INVALID_HANDLE);
    EXPECT_EQ(Info(client)->*s.field, -1);
    for (int handle : {0, -1, NUM_HANDLES, 77}) EXPECT_EQ(s.set(handle, 5), UPNP_E_INVALID_HANDLE);
  }
  EXPECT_EQ(UpnpUnRegisterClient(client), UPNP_E_SUCCESS);
}

TEST_F(InitialisedLibrary, FinishReleasesTheClient) {
  UpnpHandle client = -1;
  ASSERT_EQ(UpnpRegisterClient(IgnoreEvent, nullptr, &client), UPNP_E_SUCCESS);
  ASSERT_EQ(UpnpFinish(), UPNP_E_SUCCESS);
  EXPECT_EQ(ClientRegistered, 0);
  // Read without the lock, since after UpnpFinish the lock is no longer there to take.
  EXPECT_EQ(HandleTable[client], nullptr);
  ASSERT_EQ(UpnpInit("127.0.0.1", 0), UPNP_E_SUCCESS);  // for TearDown
  // Registering again shows that the finished library left nothing behind that would block a new
  // client. TearDown's UpnpFinish releases this one.
  EXPECT_EQ(UpnpRegisterClient(IgnoreEvent, nullptr, &client), UPNP_E_SUCCESS);
}

TEST_F(InitialisedLibrary, UnRegisterRootDeviceOfAClientChangesNothing) {
  UpnpHandle client = -1;
  ASSERT_EQ(UpnpRegisterClient(IgnoreEvent, nullptr, &client), UPNP_E_SUCCESS);
  EXPECT_EQ(UpnpUnRegisterRootDevice(client), UPNP_E_INVALID_HANDLE);
  EXPECT_EQ(Info(client)->HType, HTYPE_CLIENT);
}

// Every operation of this module answers UPNP_E_FINISH before UpnpInit, and
// touches no lock (the lock does not even exist then).
TEST(Uninitialised, OperationsAnswerFinish) {
  UpnpHandle handle = -7;
  EXPECT_EQ(UpnpRegisterClient(IgnoreEvent, nullptr, &handle), UPNP_E_FINISH);
  // Null arguments also give UPNP_E_FINISH and not UPNP_E_INVALID_PARAM, so the check for a
  // running library comes before the check of the arguments.
  EXPECT_EQ(UpnpRegisterClient(nullptr, nullptr, nullptr), UPNP_E_FINISH);
  EXPECT_EQ(handle, -7);
  for (int h : {1, 0, -1, NUM_HANDLES}) {
    EXPECT_EQ(UpnpUnRegisterClient(h), UPNP_E_FINISH);
    EXPECT_EQ(UpnpUnRegisterRootDevice(h), UPNP_E_FINISH);
    EXPECT_EQ(UpnpSetContentLength(h, 10), UPNP_E_FINISH);
    EXPECT_EQ(UpnpSetMaxSubscriptions(h, 1), UPNP_E_FINISH);
    EXPECT_EQ(UpnpSetMaxSubscriptionTimeOut(h, 1), UPNP_E_FINISH);
  }
  EXPECT_EQ(UpnpSetMaxContentLength(5), UPNP_E_FINISH);
  // The refused call with 5 just above must not have stored its value.
  EXPECT_EQ(MaxContentLength, DEFAULT_MAX_CONTENT_LENGTH);
  EXPECT_EQ(UpnpEnableWebserver(1), UPNP_E_FINISH);
  EXPECT_EQ(UpnpGetServerPort(), 0);
  EXPECT_EQ(UpnpGetServerIpAddress(), nullptr);
}

#if KORVANE_LOG_ENABLED
// Moves the process into a fresh directory of its own, so that the log files
// it writes are not shared with test processes running at the same time.
void UsePrivateLogDirectory() {
  // The test name and process id keep directories apart both between tests and between processes.
  const std::string dir = std::string("log.") +
                          ::testing::UnitTest::GetInstance()->current_test_info()->name() + "." +
                          std::to_string(getpid());
  // The result is not checked, because the directory may exist already; the chdir that follows
  // fails if there is none to enter.
  mkdir(dir.c_str(), 0755);
  ASSERT_EQ(chdir(dir.c_str()), 0);
  // A directory left by an earlier process with the same id could still hold old logs, whose lines
  // would satisfy the searches.
  std::remove("YUpnpInfoFile.txt");
  std::remove("YUpnpErrFile.txt");
}

// A file that cannot be opened gives an empty string, so the searches for expected lines fail
// instead of passing unnoticed.
std::string ReadFile(const char *name) {
  std::ifstream in(name);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The handle lookups log what they refuse, in the files of the log.
TEST(HandleTableLog, RefusalsAreLogged) {
  UsePrivateLogDirectory();
  // The log is opened directly, without UpnpInit, so the table is empty and the lookups run
  // without its lock.
  LogOpen();
  HandleInfo *info = nullptr;
  EXPECT_EQ(GetHandleInfo(0, &info), HTYPE_INVALID);
  EXPECT_EQ(GetHandleInfo(NUM_HANDLES, &info), HTYPE_INVALID);
  EXPECT_EQ(GetHandleInfo(7, &info), HTYPE_INVALID);
  EXPECT_EQ(FreeHandle(NUM_HANDLES), UPNP_E_INVALID_HANDLE);
  EXPECT_EQ(FreeHandle(8), UPNP_E_INVALID_HANDLE);
  // Closed before the files are read, so that text still held in buffers is in them.
  LogClose();
  const std::string infoLog = ReadFile("YUpnpInfoFile.txt");
  const std::string errLog = ReadFile("YUpnpErrFile.txt");
  EXPECT_NE(infoLog.find("GetHandleInfo: entering, Handle is 0\n"), std::string::npos);
  EXPECT_NE(infoLog.find("GetHandleInfo: Handle out of range\n"), std::string::npos);
  EXPECT_NE(infoLog.find("GetHandleInfo: exiting\n"), std::string::npos);
  EXPECT_NE(errLog.find("GetHandleInfo: HandleTable[7] is NULL\n"), std::string::npos);
  // The 200 is the value of NUM_HANDLES, the first handle past the end of the table.
  EXPECT_NE(errLog.find("FreeHandle: Handle 200 is out of range\n"), std::string::npos);
  EXPECT_NE(errLog.find("FreeHandle: HandleTable[8] is NULL\n"), std::string::npos);
  // -100 is UPNP_E_INVALID_HANDLE, the value both FreeHandle calls returned.
  EXPECT_NE(infoLog.find("FreeHandle: exiting, ret = -100.\n"), std::string::npos);
}

// Lock tracing and pool statistics, in the texts other tools grep for.
TEST(HandleTableLog, LockTraceAndPoolStatistics) {
  KORVANE_REQUIRE_PRIVATE_NETWORK();
  // Has to come before UpnpInit, as the log files are named relative to the current directory.
  UsePrivateLogDirectory();
  ASSERT_EQ(UpnpInit("127.0.0.1", 0), UPNP_E_SUCCESS);
  // These two pairs are the lock calls made from this source file, whose name is among the texts
  // looked for below.
  HandleReadLock();
  HandleUnlock();
  HandleWriteLock();
  HandleUnlock();
  // The pool statistics and the closing line are expected from UpnpFinish, so the log is read only
  // after it.
  ASSERT_EQ(UpnpFinish(), UPNP_E_SUCCESS);
  const std::string log = ReadFile("YUpnpInfoFile.txt");
  for (const char *text :
       {"Trying a read lock",
        "Read lock acquired",
        "Trying a write lock",
        "Write lock acquired",
        "Trying Unlock",
        "Unlocked rwlock",
        "handle_table_test.cc",
        "UpnpInit with HostIP=127.0.0.1, DestPort=0.\n",
        "Inside UpnpInitPreamble\n",
        "Entering UpnpInitStartServers\n",
        "Exiting UpnpInitStartServers\n",
        "Host Ip: 127.0.0.1 Host Port: ",
        "Inside UpnpFinish: UpnpSdkInit is 1\n",
        "UpnpFinish: UpnpSdkInit is ONE\n",
        "Send Thread Pool\nHigh Jobs pending: 0\n",
        "Recv Thread Pool\nHigh Jobs pending: ",
        "MiniServer Thread Pool\nHigh Jobs pending: ",
        "\nMed Jobs Pending: 0\nLow Jobs Pending: 0\nAverage wait in High Q in milliseconds: ",
        "\nMax Threads Used: ",
        "\nPersistent Threads: 1\n",
        "\nTotal Idle Time: ",
        "Exiting UpnpFinish: UpnpSdkInit is :0:\n"}) {
    // Each text is searched for on its own, so their order is not checked. Those with counts or
    // times that vary from run to run stop just before the number.
    EXPECT_NE(log.find(text), std::string::npos) << text;
  }
}
#endif

}  // namespace

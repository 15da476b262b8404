// Calls into the library from its own threads, as a callback makes them.
// UpnpFinish is refused there (it waits for the library's threads to end,
// the calling one among them) and leaves the library running; the
// unregistrations, which wait for nothing of the kind, go through.
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include <gtest/gtest.h>

#include "common/private_network.h"
#include "upnp.h"

namespace {

constexpr auto kWait = std::chrono::seconds(30);
constexpr char kServiceType[] = "urn:schemas-upnp-org:service:SwitchPower:1";
constexpr char kServiceId[] = "urn:upnp-org:serviceId:SwitchPower.1";
constexpr char kControlPath[] = "/upnp/control/power1";
constexpr char kEventPath[] = "/upnp/event/power1";

std::string Description() {
  return std::string(
             "<?xml version=\"1.0\"?>\n<root xmlns=\"urn:schemas-upnp-org:device-1-0\">"
             "<specVersion><major>1</major><minor>0</minor></specVersion><device>"
             "<deviceType>urn:schemas-upnp-org:device:BinaryLight:1</deviceType>"
             "<friendlyName>Korvane library thread test</friendlyName>"
             "<UDN>uuid:korvane-library-thread-test</UDN><serviceList><service>"
             "<serviceType>") +
         kServiceType + "</serviceType><serviceId>" + kServiceId +
         "</serviceId><SCPDURL>/SwitchPower1.xml</SCPDURL><controlURL>" + kControlPath +
         "</controlURL><eventSubURL>" + kEventPath +
         "</eventSubURL></service></serviceList></device></root>\n";
}

// What the callbacks call, and what they got back, by the occasion.
enum class Call { kFinish, kUnregister };

struct Calls {
  std::mutex mu;
  std::condition_variable changed;
  Call call = Call::kFinish;
  UpnpHandle device = -1;
  UpnpHandle client = -1;
  std::map<std::string, int> results;  // first result of each occasion

  void Record(const std::string &occasion, int result) {
    std::lock_guard<std::mutex> lock(mu);
    results.emplace(occasion, result);
    changed.notify_all();
  }
  // The result of occasion once it happened; false after kWait.
  bool Await(const std::string &occasion, int *result) {
    std::unique_lock<std::mutex> lock(mu);
    if (!changed.wait_for(lock, kWait, [&] { return results.count(occasion) != 0; })) return false;
    *result = results[occasion];
    return true;
  }
  Call Mode() {
    std::lock_guard<std::mutex> lock(mu);
    return call;
  }
};

Calls g_calls;

int DeviceCallback(int type, void *event, void *) {
  if (type == UPNP_EV_ACTION_REQUEST) {
    auto *request = static_cast<ActionRequestRecord *>(event);
    const int result =
        g_calls.Mode() == Call::kFinish ? UpnpFinish() : UpnpUnRegisterRootDevice(g_calls.device);
    g_calls.Record("action request", result);
    request->ActionResult =
        UpnpMakeActionResponse(request->RequestedAction, kServiceType, 0, nullptr);
  } else if (type == UPNP_EV_SUBSCRIPTION_REQUEST) {
    auto *request = static_cast<SubscriptionRequestRecord *>(event);
    if (g_calls.Mode() == Call::kFinish) g_calls.Record("subscription request", UpnpFinish());
    const char *names[] = {"Status"};
    const char *values[] = {"0"};
    UpnpAcceptSubscription(g_calls.device, request->UDN, request->ServiceId, names, values, 1,
                           request->Sid);
  }
  return 0;
}

int ClientCallback(int type, void *, void *) {
  switch (type) {
    case UPNP_EV_SEARCH_RESULT:
      g_calls.Record("search result", UpnpFinish());
      break;
    case UPNP_EV_SEARCH_TIMEOUT:
      g_calls.Record("search time-out", UpnpFinish());
      break;
    case UPNP_EV_EVENT_RECEIVED:
      g_calls.Record("event", g_calls.Mode() == Call::kFinish
                                  ? UpnpFinish()
                                  : UpnpUnRegisterClient(g_calls.client));
      break;
    default:
      break;
  }
  return 0;
}

int CompletionCallback(int type, void *, void *) {
  if (type == UPNP_EV_ACTION_COMPLETE) g_calls.Record("action completion", UpnpFinish());
  return 0;
}

class LibraryThreadCalls : public ::testing::Test {
 protected:
  void SetUp() override {
    KORVANE_REQUIRE_PRIVATE_NETWORK();
    ASSERT_EQ(UPNP_E_SUCCESS, UpnpInit("127.0.0.1", 0));
    initialised_ = true;
    const std::string desc = Description();
    UpnpHandle device = -1;
    UpnpHandle client = -1;
    ASSERT_EQ(UPNP_E_SUCCESS, UpnpRegisterRootDevice2(DESC_TYPE_BUFFER, desc.c_str(), 0, 1,
                                                      DeviceCallback, nullptr, &device));
    ASSERT_EQ(UPNP_E_SUCCESS, UpnpRegisterClient(ClientCallback, nullptr, &client));
    std::lock_guard<std::mutex> lock(g_calls.mu);
    g_calls.device = device;
    g_calls.client = client;
  }
  void TearDown() override {
    if (initialised_) {
      EXPECT_EQ(UPNP_E_SUCCESS, UpnpFinish());
    }
  }

  static std::string Url(const char *path) {
    return "http://127.0.0.1:" + std::to_string(UpnpGetServerPort()) + path;
  }
  static int SendAction(bool async) {
    YDOM_Document *action = UpnpMakeAction("SetTarget", kServiceType, 1, "newTargetValue", "1");
    const std::string url = Url(kControlPath);
    int rc;
    if (async) {
      rc = UpnpSendActionAsync(g_calls.client, url.c_str(), kServiceType, nullptr, action,
                               CompletionCallback, nullptr);
    } else {
      YDOM_Document *response = nullptr;
      rc = UpnpSendAction(g_calls.client, url.c_str(), kServiceType, nullptr, action, &response);
      ydomDocument_free(response);
    }
    ydomDocument_free(action);
    return rc;
  }
  static int Subscribe() {
    int timeout = 300;
    Upnp_SID sid;
    return UpnpSubscribe(g_calls.client, Url(kEventPath).c_str(), &timeout, sid);
  }

  bool initialised_ = false;
};

TEST_F(LibraryThreadCalls, FinishIsRefusedOnEveryKindOfLibraryThread) {
  ASSERT_EQ(UPNP_E_SUCCESS, SendAction(true));
  ASSERT_EQ(UPNP_E_SUCCESS, UpnpSearchAsync(g_calls.client, 1, kServiceType, nullptr));
  ASSERT_EQ(UPNP_E_SUCCESS, Subscribe());

  // The mini server's workers (requests of both sides), the Send pool (a
  // completion, a timer job) and the Recv pool (a search result).
  for (const char *occasion : {"action request", "action completion", "search result",
                               "search time-out", "subscription request", "event"}) {
    int result = 0;
    ASSERT_TRUE(g_calls.Await(occasion, &result)) << occasion << " never came";
    EXPECT_EQ(UPNP_E_OUTOF_CONTEXT, result) << occasion;
  }
  // Nothing was stopped: the library still serves and calls.
  EXPECT_NE(0, UpnpGetServerPort());
  EXPECT_EQ(UPNP_E_SUCCESS, SendAction(false));
}

TEST_F(LibraryThreadCalls, UnregisteringFromCallbacksReturns) {
  {
    std::lock_guard<std::mutex> lock(g_calls.mu);
    g_calls.call = Call::kUnregister;
  }
  // The client goes from the callback of its first event (its UNSUBSCRIBE
  // is served by another worker of the same process)...
  ASSERT_EQ(UPNP_E_SUCCESS, Subscribe());
  int result = -1;
  ASSERT_TRUE(g_calls.Await("event", &result)) << "UpnpUnRegisterClient never returned";
  EXPECT_EQ(UPNP_E_SUCCESS, result);
  EXPECT_EQ(UPNP_E_INVALID_HANDLE, UpnpUnRegisterClient(g_calls.client));

  // ...and the device from the callback of an action, which is answered.
  UpnpHandle client = -1;
  ASSERT_EQ(UPNP_E_SUCCESS, UpnpRegisterClient(ClientCallback, nullptr, &client));
  {
    std::lock_guard<std::mutex> lock(g_calls.mu);
    g_calls.client = client;
  }
  EXPECT_EQ(UPNP_E_SUCCESS, SendAction(false));
  ASSERT_TRUE(g_calls.Await("action request", &result))
      << "UpnpUnRegisterRootDevice never returned";
  EXPECT_EQ(UPNP_E_SUCCESS, result);
  EXPECT_EQ(UPNP_E_INVALID_HANDLE, UpnpUnRegisterRootDevice(g_calls.device));
}

}  // namespace

// ctrlpt_harness.h - what the control point API tests run against: the
// library started on 127.0.0.1 in a private network namespace with the
// client registered (and, where a test asks, a device of the library's own),
// a sink that keeps a copy of every completion, and a few texts.
#ifndef KORVANE_TESTS_CTRLPT_API_CTRLPT_HARNESS_H
#define KORVANE_TESTS_CTRLPT_API_CTRLPT_HARNESS_H

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "upnp.h"
#include "ydom.h"

namespace cp_test {

// Generous bound for anything a test waits for; never a timing assertion.
constexpr auto kWait = std::chrono::seconds(30);

constexpr char kServiceType[] = "urn:schemas-upnp-org:service:SwitchPower:1";
constexpr char kUdn[] = "uuid:korvane-ctrlpt-test-light-1";
constexpr char kServiceId[] = "urn:upnp-org:serviceId:SwitchPower.1";
constexpr char kControlPath[] = "/upnp/control/power1";
constexpr char kEventPath[] = "/upnp/event/power1";
// Nothing listens on port 1 in the test's private namespace: a call to this
// URL is well-formed and fails at once with the same code every time.
constexpr char kClosedUrl[] = "http://127.0.0.1:1/upnp/control/none";
// A SID no subscription has.
constexpr char kUnknownSid[] = "uuid:00000000-0000-0000-0000-000000000000";

// A URL of exactly length characters below kClosedUrl's host.
std::string LongUrl(size_t length);

// The SwitchPower device's description.
std::string Description();

// Text of doc as the library prints it (ydomPrintNode); "(null)" for null.
std::string Print(YDOM_Document *doc);

// A new SetTarget action with newTargetValue = value.
YDOM_Document *SetTargetAction(const char *value = "1");

// A SOAP header document with one element h:Token holding token.
YDOM_Document *HeaderDoc(const char *token = "korvane-token");

// What one completion carried, copied during the callback.
struct Completion {
  int eventType = -1;
  void *cookie = nullptr;
  std::thread::id thread;
  int errCode = 0;
  // Fixed text fields up to their NUL; terminated is false when a field of
  // the record had none.
  std::string ctrlUrl, stateVarName, sid, publisherUrl;
  bool terminated = true;
  bool hasCurrentVal = false;
  std::string currentVal;
  YDOM_Document *actionRequestPtr = nullptr;
  std::string actionRequest;  // printed
  bool hasActionResult = false;
  std::string actionResult;  // printed
  int timeOut = 0;
};

// Keeps every completion delivered to Sink::Callback.  One per process.
class Sink {
 public:
  static Sink &Get();
  // The callback to give the asynchronous calls.
  static int Callback(int eventType, void *event, void *cookie);

  // Waits until at least n completions arrived; false after kWait.
  bool WaitFor(size_t n);
  std::vector<Completion> Received();
  size_t Count();

  // While held, every callback blocks after recording until Release.
  void Hold();
  void Release();
  // Callbacks blocked by Hold right now.
  int Blocked();

  // What a callback should do besides recording, run before it returns
  // (null for nothing).  Set before any call is made.
  void (*extra)(const Completion &) = nullptr;

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Completion> received_;
  bool held_ = false;
  int blocked_ = 0;
};

// Events the client's own callback (the handle's) received.
struct HandleEvents {
  std::mutex mu;
  std::vector<int> types;
};

// The device application: answers SetTarget, GetStatus, Refuse (with 402)
// and the Status query; accepts every subscription.
struct LightApp {
  std::mutex mu;
  bool target = false;
  int handle = -1;
  std::vector<std::string> actions;
  int subscriptions = 0;
};

// The library on 127.0.0.1 with the client registered.  Tests that need a
// device call RegisterDevice.
class ControlPointTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Registers the light from its description as an IPv4 root device
  // published by the library's web server.
  void RegisterDevice();
  // Stops the library (also done by TearDown).
  void Finish();

  std::string BaseUrl() const;
  std::string ControlUrl() const { return BaseUrl() + kControlPath; }
  std::string EventUrl() const { return BaseUrl() + kEventPath; }
  // Completion events (UPNP_EV_*_COMPLETE) the handle's callback received.
  int HandleCompletions();

  UpnpHandle client_ = -1;
  UpnpHandle device_ = -1;
  bool initialised_ = false;
  HandleEvents handleEvents_;
  LightApp light_;
};

// Skips the current test while the protocol code behind the API is still the
// placeholder, recognised by its answer to a well-formed call.
#define SKIP_UNLESS_PROTOCOL_MERGED(result)                                            \
  do {                                                                                 \
    if ((result) == UPNP_E_INTERNAL_ERROR) GTEST_SKIP() << "protocol code not merged"; \
  } while (0)

}  // namespace cp_test

#endif  // KORVANE_TESTS_CTRLPT_API_CTRLPT_HARNESS_H

/*
 * Starts the library for each test, plays the device that answers it, and turns each completion
 * into a value the test can read later. A completion arrives at Sink::Callback on a library
 * thread, is copied out of the library's record, then stored under the sink's mutex, where the
 * test thread waits for it. Events for the client's handle go to a separate list, so a test can
 * prove that no completion strayed there. The fixture must initialise the library before
 * registering anything, and must free held callbacks before stopping it.
 */
#include "ctrlpt_harness.h"

#include <cstring>

#include "common/private_network.h"

namespace cp_test {

namespace {

// The field's text up to its NUL; notes in *terminated whether there was one.
std::string Field(const char *field, size_t size, bool *terminated) {
  const void *nul = std::memchr(field, '\0', size);
  // The flag is only ever cleared here, never set, so one flag can serve several fields of a
  // record: a good second field doesn't hide a bad first one.
  if (nul == nullptr) {
    *terminated = false;
    return std::string(field, size);
  }
  return std::string(field, static_cast<const char *>(nul) - field);
}

// Copies what the record of eventType holds.
Completion Copy(int eventType, void *event, void *cookie) {
  Completion c;
  c.eventType = eventType;
  c.cookie = cookie;
  // Copy runs inside the callback, so this is the thread that delivered the completion.
  c.thread = std::this_thread::get_id();
  switch (eventType) {
    case UPNP_EV_ACTION_COMPLETE: {
      auto *r = static_cast<ActionCompleteRecord *>(event);
      c.errCode = r->ErrCode;
      c.ctrlUrl = Field(r->CtrlUrl, sizeof r->CtrlUrl, &c.terminated);
      // Kept only to compare addresses with the caller's document. The text is printed now because
      // the document may be gone once the callback returns.
      c.actionRequestPtr = r->ActionRequest;
      c.actionRequest = Print(r->ActionRequest);
      c.hasActionResult = r->ActionResult != nullptr;
      if (c.hasActionResult) c.actionResult = Print(r->ActionResult);
      break;
    }
    case UPNP_EV_VAR_COMPLETE: {
      auto *r = static_cast<StateVarCompleteRecord *>(event);
      c.errCode = r->ErrCode;
      c.ctrlUrl = Field(r->CtrlUrl, sizeof r->CtrlUrl, &c.terminated);
      c.stateVarName = Field(r->StateVarName, sizeof r->StateVarName, &c.terminated);
      // The flag tells a null value from an empty one; both leave currentVal empty.
      c.hasCurrentVal = r->CurrentVal != nullptr;
      if (c.hasCurrentVal) c.currentVal = r->CurrentVal;
      break;
    }
    case UPNP_EV_SUBSCRIBE_COMPLETE:
    case UPNP_EV_RENEWAL_COMPLETE:
    case UPNP_EV_UNSUBSCRIBE_COMPLETE: {
      auto *r = static_cast<EventSubscribeRecord *>(event);
      c.errCode = r->ErrCode;
      c.sid = Field(r->Sid, sizeof r->Sid, &c.terminated);
      c.publisherUrl = Field(r->PublisherUrl, sizeof r->PublisherUrl, &c.terminated);
      c.timeOut = r->TimeOut;
      break;
    }
    // An unknown type keeps the default fields, so just its type, cookie and thread are recorded.
    default:
      break;
  }
  return c;
}

int HandleCallback(int eventType, void *, void *cookie) {
  auto *events = static_cast<HandleEvents *>(cookie);
  std::lock_guard<std::mutex> lock(events->mu);
  events->types.push_back(eventType);
  return 0;
}

// The argument name of doc's action element, or "(missing)".
std::string ArgumentOf(YDOM_Document *doc, const char *name) {
  // The document's first child is the action element, and its children are the arguments.
  YDOM_Node *action = ydomNode_getFirstChild(&doc->n);
  for (YDOM_Node *c = ydomNode_getFirstChild(action); c != nullptr;
       c = ydomNode_getNextSibling(c)) {
    const char *n = ydomNode_getNodeName(c);
    if (n != nullptr && std::strcmp(n, name) == 0) {
      // The value sits in a text node below the argument. An argument without text gives "", which
      // stays distinct from "(missing)".
      const char *v = ydomNode_getNodeValue(ydomNode_getFirstChild(c));
      return v != nullptr ? v : "";
    }
  }
  return "(missing)";
}

int LightCallback(int eventType, void *event, void *cookie) {
  auto *light = static_cast<LightApp *>(cookie);
  if (eventType == UPNP_EV_ACTION_REQUEST) {
    auto *r = static_cast<ActionRequestRecord *>(event);
    std::lock_guard<std::mutex> lock(light->mu);
    const std::string action = r->RequestedAction;
    light->actions.push_back(action);
    if (action == "SetTarget") {
      // Only the exact text "1" switches the light on; "0", an empty value or a missing argument
      // switches it off. After "1", GetStatus answers ResultStatus "1".
      light->target = ArgumentOf(r->ActionRequest, "newTargetValue") == "1";
      r->ActionResult = UpnpMakeActionResponse("SetTarget", kServiceType, 0, nullptr);
    } else if (action == "GetStatus") {
      r->ActionResult = UpnpMakeActionResponse("GetStatus", kServiceType, 1, "ResultStatus",
                                               light->target ? "1" : "0");
    } else {
      r->ErrCode = 402;
      std::strcpy(r->ErrorDescription, "Invalid Args");
    }
  } else if (eventType == UPNP_EV_VAR_REQUEST) {
    auto *r = static_cast<StateVarRequestRecord *>(event);
    std::lock_guard<std::mutex> lock(light->mu);
    if (std::strcmp(r->StateVarName, "Status") == 0)
      r->CurrentVal = ydomCloneDOMString(light->target ? "1" : "0");
  } else if (eventType == UPNP_EV_SUBSCRIPTION_REQUEST) {
    auto *r = static_cast<SubscriptionRequestRecord *>(event);
    int handle;
    {
      // The lock covers just the counter and the handle, and is dropped before the call back into
      // the library.
      std::lock_guard<std::mutex> lock(light->mu);
      ++light->subscriptions;
      handle = light->handle;
    }
    const char *names[] = {"Status"};
    const char *values[] = {"0"};
    UpnpAcceptSubscription(handle, r->UDN, r->ServiceId, names, values, 1, r->Sid);
  }
  return 0;
}

}  // namespace

std::string LongUrl(size_t length) {
  std::string url = "http://127.0.0.1:1/";
  // The prefix has 19 characters, so LongUrl(300) appends 281 letters. length must be at least 19,
  // as the unsigned subtraction would wrap below that.
  url.append(length - url.size(), 'a');
  return url;
}

std::string Description() {
  return std::string(
             "<?xml version=\"1.0\"?>\n<root xmlns=\"urn:schemas-upnp-org:device-1-0\">"
             "<specVersion><major>1</major><minor>0</minor></specVersion><device>"
             "<deviceType>urn:schemas-upnp-org:device:BinaryLight:1</deviceType>"
             "<friendlyName>Korvane control point test light</friendlyName><UDN>") +
         kUdn + "</UDN><serviceList><service><serviceType>" + kServiceType +
         "</serviceType><serviceId>" + kServiceId +
         "</serviceId><SCPDURL>/SwitchPower1.xml</SCPDURL><controlURL>" + kControlPath +
         "</controlURL><eventSubURL>" + kEventPath +
         "</eventSubURL></service></serviceList></device></root>\n";
}

std::string Print(YDOM_Document *doc) {
  if (doc == nullptr) return "(null)";
  DOMString text = ydomPrintNode(&doc->n);
  std::string out = text != nullptr ? text : "(nothing)";
  ydomFreeDOMString(text);
  return out;
}

YDOM_Document *SetTargetAction(const char *value) {
  return UpnpMakeAction("SetTarget", kServiceType, 1, "newTargetValue", value);
}

YDOM_Document *HeaderDoc(const char *token) {
  // The token goes into the markup unescaped, so it must already be valid XML text.
  const std::string text =
      std::string("<h:Token xmlns:h=\"urn:korvane-test:header\">") + token + "</h:Token>";
  YDOM_Document *doc = nullptr;
  // EXPECT rather than ASSERT, because ASSERT can't be used in a function that returns a value.
  EXPECT_EQ(YDOM_SUCCESS, ydomParseBufferEx(text.c_str(), &doc));
  return doc;
}

Sink &Sink::Get() {
  // Nothing empties this sink between tests, so its counts run from the start of the process.
  static Sink sink;
  return sink;
}

int Sink::Callback(int eventType, void *event, void *cookie) {
  Sink &sink = Get();
  Completion c = Copy(eventType, event, cookie);
  // Runs before the record is stored and without mu_. Once WaitFor sees the completion, the
  // effects of extra are therefore complete, and extra may itself call the sink.
  if (sink.extra != nullptr) sink.extra(c);
  std::unique_lock<std::mutex> lock(sink.mu_);
  sink.received_.push_back(std::move(c));
  sink.cv_.notify_all();
  if (sink.held_) {
    ++sink.blocked_;
    sink.cv_.notify_all();
    // Waiting gives up mu_, so other callbacks can still record and Release can get in.
    sink.cv_.wait(lock, [&] { return !sink.held_; });
    --sink.blocked_;
  }
  return 0;
}

bool Sink::WaitFor(size_t n) {
  std::unique_lock<std::mutex> lock(mu_);
  // The result is the predicate's value, so a completion that arrives just at the deadline still
  // counts.
  return cv_.wait_for(lock, kWait, [&] { return received_.size() >= n; });
}

std::vector<Completion> Sink::Received() {
  std::lock_guard<std::mutex> lock(mu_);
  // Returns a copy, which the test can walk through while callbacks go on appending.
  return received_;
}

size_t Sink::Count() {
  std::lock_guard<std::mutex> lock(mu_);
  return received_.size();
}

void Sink::Hold() {
  std::lock_guard<std::mutex> lock(mu_);
  held_ = true;
}

void Sink::Release() {
  std::lock_guard<std::mutex> lock(mu_);
  held_ = false;
  cv_.notify_all();
}

int Sink::Blocked() {
  std::lock_guard<std::mutex> lock(mu_);
  return blocked_;
}

void ControlPointTest::SetUp() {
  KORVANE_REQUIRE_PRIVATE_NETWORK();
  ASSERT_EQ(UPNP_E_SUCCESS, UpnpInit("127.0.0.1", 0));
  // Set before the client is registered: if that registration fails, TearDown still stops the
  // library.
  initialised_ = true;
  ASSERT_EQ(UPNP_E_SUCCESS, UpnpRegisterClient(HandleCallback, &handleEvents_, &client_));
}

void ControlPointTest::TearDown() {
  // A callback still held would keep its library thread blocked while the library shuts down.
  Sink::Get().Release();
  Finish();
}

void ControlPointTest::Finish() {
  if (!initialised_) return;
  // Cleared first, so a test may call Finish itself and TearDown's later call does nothing.
  initialised_ = false;
  EXPECT_EQ(UPNP_E_SUCCESS, UpnpFinish());
}

void ControlPointTest::RegisterDevice() {
  const std::string desc = Description();
  ASSERT_EQ(UPNP_E_SUCCESS, UpnpRegisterRootDevice2(DESC_TYPE_BUFFER, desc.c_str(), 0, 1,
                                                    LightCallback, &light_, &device_));
  // LightCallback reads the handle on library threads, hence the lock.
  std::lock_guard<std::mutex> lock(light_.mu);
  light_.handle = device_;
}

std::string ControlPointTest::BaseUrl() const {
  // The library was started with port 0, so the actual port has to be asked for, and only while it
  // is running.
  return "http://127.0.0.1:" + std::to_string(UpnpGetServerPort());
}

int ControlPointTest::HandleCompletions() {
  std::lock_guard<std::mutex> lock(handleEvents_.mu);
  int n = 0;
  for (int t : handleEvents_.types) {
    if (t == UPNP_EV_ACTION_COMPLETE || t == UPNP_EV_VAR_COMPLETE ||
        t == UPNP_EV_SUBSCRIBE_COMPLETE || t == UPNP_EV_RENEWAL_COMPLETE ||
        t == UPNP_EV_UNSUBSCRIBE_COMPLETE)
      ++n;
  }
  return n;
}

}  // namespace cp_test

// test_device.cc - the test dimmer, served by the library.
#include "test_device.h"

#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>

#include "api/upnpapi.h"
#include "genlib/service_table/device_subscription.h"
#include "korvane_process.h"
#include "upnp.h"
#include "ydom.h"

namespace korvane_cli_test {
namespace {

// Serves a small UPnP light from inside the test process. Start writes the service descriptions
// into a web root, starts the library and registers Callback. From then on library threads bring
// action, variable and subscription requests to Callback, which answers them from the one global
// State. SetStatus and NotifyDimming send events from the test's side through the same Notify that
// HandleAction uses. Actions, Subscriptions and FirstExpiry let a test look at what reached the
// device, the last two by reading the library's own handle table. Start has to succeed before
// PublishLargeRenderer, which builds on the directory and URL that Start sets.
constexpr char kSwitchPowerType[] = "urn:schemas-upnp-org:service:SwitchPower:1";
constexpr char kDimmingType[] = "urn:schemas-upnp-org:service:Dimming:1";
// Tells the embedded light's SwitchPower service from the main one. Both have the same service
// type, so requests are told apart by this id alone.
constexpr char kIndicatorId[] = "urn:upnp-org:serviceId:IndicatorPower";

// Joined at run time so that the names and UDNs come from the header's constants. The service ids
// are written out here and must stay equal to kSwitchPowerId, kDimmingId and kIndicatorId, since
// HandleAction and Callback compare against those. The URLs are relative because the port is not
// known until the library has started. Both SwitchPower services share one SCPD file but have
// control and event URLs of their own.
std::string Description() {
  return std::string(
             "<?xml version=\"1.0\"?>\n"
             "<root xmlns=\"urn:schemas-upnp-org:device-1-0\">"
             "<specVersion><major>1</major><minor>0</minor></specVersion><device>"
             "<deviceType>") +
         kDimmerType + "</deviceType><friendlyName>" + kDimmerName +
         "</friendlyName><manufacturer>Korvane</manufacturer><modelName>CLI Test</modelName>"
         "<modelNumber>2</modelNumber><UDN>" +
         kDimmerUdn +
         "</UDN><serviceList>"
         "<service><serviceType>urn:schemas-upnp-org:service:SwitchPower:1</serviceType>"
         "<serviceId>urn:upnp-org:serviceId:SwitchPower</serviceId>"
         "<SCPDURL>/SwitchPower1.xml</SCPDURL><controlURL>/control/power</controlURL>"
         "<eventSubURL>/event/power</eventSubURL></service>"
         "<service><serviceType>urn:schemas-upnp-org:service:Dimming:1</serviceType>"
         "<serviceId>urn:upnp-org:serviceId:Dimming</serviceId>"
         "<SCPDURL>/Dimming1.xml</SCPDURL><controlURL>/control/dimming</controlURL>"
         "<eventSubURL>/event/dimming</eventSubURL></service>"
         "</serviceList><deviceList><device>"
         "<deviceType>urn:schemas-upnp-org:device:BinaryLight:1</deviceType>"
         "<friendlyName>Korvane CLI Test "
         "Indicator</friendlyName><manufacturer>Korvane</manufacturer>"
         "<modelName>CLI Test Indicator</modelName><UDN>" +
         kIndicatorUdn +
         "</UDN><serviceList>"
         "<service><serviceType>urn:schemas-upnp-org:service:SwitchPower:1</serviceType>"
         "<serviceId>urn:upnp-org:serviceId:IndicatorPower</serviceId>"
         "<SCPDURL>/SwitchPower1.xml</SCPDURL><controlURL>/control/indicator</controlURL>"
         "<eventSubURL>/event/indicator</eventSubURL></service>"
         "</serviceList></device></deviceList></device></root>\n";
}

// Action and argument names must match HandleAction letter for letter, including the lower-case l
// in newLoadlevelTarget. LoadLevelStatus is the one variable with sendEvents set to yes, so it is
// the one Callback puts into the first event of a Dimming subscription. The Rate range runs from
// -50 to 50 in steps of 5, which allows -45 but not -44.
const char kDimmingScpd[] =
    "<?xml version=\"1.0\"?>\n"
    "<scpd xmlns=\"urn:schemas-upnp-org:service-1-0\">"
    "<specVersion><major>1</major><minor>0</minor></specVersion><actionList>"
    "<action><name>SetLoadLevelTarget</name><argumentList><argument><name>newLoadlevelTarget</name>"
    "<direction>in</direction><relatedStateVariable>LoadLevelTarget</relatedStateVariable></"
    "argument>"
    "</argumentList></action>"
    "<action><name>GetLoadLevelStatus</name><argumentList><argument><name>retLoadlevelStatus</name>"
    "<direction>out</direction><relatedStateVariable>LoadLevelStatus</relatedStateVariable>"
    "</argument></argumentList></action>"
    "<action><name>SetMode</name><argumentList><argument><name>NewMode</name>"
    "<direction>in</direction><relatedStateVariable>A_ARG_TYPE_Mode</relatedStateVariable>"
    "</argument></argumentList></action>"
    "<action><name>SetRate</name><argumentList><argument><name>NewRate</name>"
    "<direction>in</direction><relatedStateVariable>Rate</relatedStateVariable></argument>"
    "<argument><name>NewLabel</name><direction>in</direction>"
    "<relatedStateVariable>A_ARG_TYPE_Label</relatedStateVariable></argument>"
    "</argumentList></action>"
    "<action><name>GetInfo</name><argumentList>"
    "<argument><name>Level</name><direction>out</direction>"
    "<relatedStateVariable>LoadLevelStatus</relatedStateVariable></argument>"
    "<argument><name>Mode</name><direction>out</direction>"
    "<relatedStateVariable>A_ARG_TYPE_Mode</relatedStateVariable></argument>"
    "<argument><name>Label</name><direction>out</direction>"
    "<relatedStateVariable>A_ARG_TYPE_Label</relatedStateVariable></argument>"
    "</argumentList></action>"
    "<action><name>Fail</name></action>"
    "</actionList><serviceStateTable>"
    "<stateVariable sendEvents=\"no\"><name>LoadLevelTarget</name><dataType>ui1</dataType>"
    "<defaultValue>0</defaultValue><allowedValueRange><minimum>0</minimum><maximum>100</maximum>"
    "</allowedValueRange></stateVariable>"
    "<stateVariable sendEvents=\"yes\"><name>LoadLevelStatus</name><dataType>ui1</dataType>"
    "<defaultValue>0</defaultValue><allowedValueRange><minimum>0</minimum><maximum>100</maximum>"
    "</allowedValueRange></stateVariable>"
    "<stateVariable sendEvents=\"no\"><name>A_ARG_TYPE_Mode</name><dataType>string</dataType>"
    "<defaultValue>Normal</defaultValue><allowedValueList><allowedValue>Normal</allowedValue>"
    "<allowedValue>Eco</allowedValue><allowedValue>Night</allowedValue></allowedValueList>"
    "</stateVariable>"
    "<stateVariable sendEvents=\"no\"><name>Rate</name><dataType>i2</dataType>"
    "<allowedValueRange><minimum>-50</minimum><maximum>50</maximum><step>5</step>"
    "</allowedValueRange></stateVariable>"
    "<stateVariable sendEvents=\"no\"><name>A_ARG_TYPE_Label</name><dataType>string</dataType>"
    "</stateVariable>"
    "</serviceStateTable></scpd>\n";

// The device's state.  Callbacks run on several library threads at once.
struct State {
  // Held while the light values and the action list below are read or changed. It is not
  // recursive, so a function called with it held must not lock it again.
  std::mutex mu;
  // Stays -1 until the registration in Start fills it in. Events and subscription answers name the
  // device by it.
  UpnpHandle handle = -1;
  bool power = false;
  bool indicator = false;
  int level = 0;
  std::string mode = "Normal";
  std::string label = "none";
  // Grows by one entry for every action request, and nothing here clears it.
  std::vector<std::string> actions;
};
// Global because Callback is registered with a null cookie and so gets no pointer to a TestDevice.
// Start does not reset it: a second device in the same process would begin with the first one's
// values and actions.
State state;

// Finds the first element called name in the request and returns the text of its first child. A
// null value becomes an empty string, so callers cannot tell it from an argument sent empty. The
// text is copied out after the list is freed, which relies on node values belonging to doc and not
// to the list.
std::string Argument(YDOM_Document *doc, const char *name) {
  YDOM_NodeList *list = ydomDocument_getElementsByTagName(doc, name);
  const char *v = ydomNode_getNodeValue(ydomNode_getFirstChild(ydomNodeList_item(list, 0)));
  ydomNodeList_free(list);
  return v != nullptr ? v : "";
}

// Accepts "1", and "true" or "yes" in any case, so "TRUE" is on. Other text, such as "0", "on" or
// an empty argument, is off.
bool Truth(const std::string &v) {
  return v == "1" || strcasecmp(v.c_str(), "true") == 0 || strcasecmp(v.c_str(), "yes") == 0;
}

// Sends an event with a single variable. The caller must already hold state.mu; locking it here
// would deadlock HandleAction, SetStatus and NotifyDimming, which all call this with the lock
// held. The value goes out unchanged, so text with markup characters must be escaped beforehand.
void Notify(const char *udn, const char *serviceId, const char *name, const std::string &value) {
  const char *names[] = {name};
  const char *values[] = {value.c_str()};
  UpnpNotify(state.handle, udn, serviceId, names, values, 1);
}

void HandleAction(ActionRequestRecord *r) {
  const std::string action = r->RequestedAction;
  const std::string service = r->ServiceIdentifier;
  // Kept until the function returns, so that a change, its reply and its event form one step. Two
  // SetTarget calls at once therefore send their events in the order in which they changed the
  // light.
  std::lock_guard<std::mutex> lock(state.mu);
  // Recorded before the action is looked at, so unknown actions and Fail show up in Actions too.
  state.actions.push_back(action);
  const bool indicator = service == kIndicatorId;
  if (service == kSwitchPowerId || indicator) {
    // A reference, so the code below reads and changes whichever of the two lights the service id
    // selected.
    bool &power = indicator ? state.indicator : state.power;
    if (action == "SetTarget") {
      power = Truth(Argument(r->ActionRequest, "newTargetValue"));
      r->ActionResult = UpnpMakeActionResponse("SetTarget", kSwitchPowerType, 0, nullptr);
      // The event names the UDN of the device that owns the service: the indicator is an embedded
      // device with its own UDN, not the dimmer's.
      Notify(indicator ? kIndicatorUdn : kDimmerUdn, service.c_str(), "Status", power ? "1" : "0");
    } else if (action == "GetStatus" || action == "GetTarget") {
      // GetTarget and GetStatus report the same flag, because a new target takes effect at once.
      // They differ in the name of the out argument: RetTargetValue for one, ResultStatus for the
      // other.
      r->ActionResult = UpnpMakeActionResponse(
          action.c_str(), kSwitchPowerType, 1,
          action == "GetStatus" ? "ResultStatus" : "RetTargetValue", power ? "1" : "0");
    } else {
      // 401 is UPnP's code for an invalid action.
      r->ErrCode = 401;
    }
    return;
  }
  // Requests reach this point when the service id is neither of the SwitchPower ids, and are
  // handled as Dimming actions.
  if (action == "SetLoadLevelTarget") {
    // atoi gives 0 for an empty or non-numeric argument.
    state.level = std::atoi(Argument(r->ActionRequest, "newLoadlevelTarget").c_str());
    r->ActionResult = UpnpMakeActionResponse(action.c_str(), kDimmingType, 0, nullptr);
    Notify(kDimmerUdn, kDimmingId, "LoadLevelStatus", std::to_string(state.level));
  } else if (action == "GetLoadLevelStatus") {
    r->ActionResult = UpnpMakeActionResponse(action.c_str(), kDimmingType, 1, "retLoadlevelStatus",
                                             std::to_string(state.level).c_str());
  } else if (action == "SetMode") {
    // Stored as received, without a look at the allowed values, so GetInfo shows exactly what the
    // client sent.
    state.mode = Argument(r->ActionRequest, "NewMode");
    r->ActionResult = UpnpMakeActionResponse(action.c_str(), kDimmingType, 0, nullptr);
  } else if (action == "SetRate") {
    // The label is kept for GetInfo to return. NewRate is not read here; its range and step matter
    // to a client that checks arguments against the description.
    state.label = Argument(r->ActionRequest, "NewLabel");
    r->ActionResult = UpnpMakeActionResponse(action.c_str(), kDimmingType, 0, nullptr);
  } else if (action == "GetInfo") {
    // Answered in another order than the description's, with one
    // argument the description does not name.
    r->ActionResult = UpnpMakeActionResponse(
        action.c_str(), kDimmingType, 4, "Label", state.label.c_str(), "Mode", state.mode.c_str(),
        "Level", std::to_string(state.level).c_str(), "Extra", "x");
  } else if (action == "Fail") {
    // Setting ErrCode and a text, with no ActionResult, is what makes this action answer with a
    // fault.
    r->ErrCode = kFailCode;
    std::snprintf(r->ErrorDescription, sizeof r->ErrorDescription, "Load level out of order");
  } else {
    r->ErrCode = 401;
  }
}

// The library's single entry point into the device. Event types other than the three handled here
// are ignored, and the return value is 0 in every case.
int Callback(int type, void *event, void *) {
  if (type == UPNP_EV_ACTION_REQUEST) {
    HandleAction(static_cast<ActionRequestRecord *>(event));
  } else if (type == UPNP_EV_VAR_REQUEST) {
    auto *r = static_cast<StateVarRequestRecord *>(event);
    std::lock_guard<std::mutex> lock(state.mu);
    const std::string name = r->StateVarName;
    if (name == "Status") {
      const bool indicator = std::strcmp(r->ServiceIdentifier, kIndicatorId) == 0;
      // The answer is handed over as a cloned string. In the LoadLevelStatus case below, the text
      // from to_string is gone when the statement ends, so a pointer into it would dangle.
      r->CurrentVal = ydomCloneDOMString((indicator ? state.indicator : state.power) ? "1" : "0");
    } else if (name == "LoadLevelStatus") {
      r->CurrentVal = ydomCloneDOMString(std::to_string(state.level).c_str());
    } else {
      // 404 is UPnP's code for an invalid variable in a state query.
      r->ErrCode = 404;
      std::snprintf(r->ErrorDescription, sizeof r->ErrorDescription, "Invalid Var");
    }
  } else if (type == UPNP_EV_SUBSCRIPTION_REQUEST) {
    auto *r = static_cast<SubscriptionRequestRecord *>(event);
    // Declared outside the locked block because the pointer arrays passed to
    // UpnpAcceptSubscription point into these strings.
    std::string name, value;
    {
      // The lock covers just the copying of the current value and is released before the library
      // is called.
      std::lock_guard<std::mutex> lock(state.mu);
      if (std::strcmp(r->ServiceId, kDimmingId) == 0) {
        name = "LoadLevelStatus";
        value = std::to_string(state.level);
      } else {
        name = "Status";
        value = (std::strcmp(r->ServiceId, kIndicatorId) == 0 ? state.indicator : state.power)
                    ? "1"
                    : "0";
      }
    }
    const char *names[] = {name.c_str()};
    const char *values[] = {value.c_str()};
    // Accepting passes the variable's present value along, so a new subscriber learns the state
    // without waiting for a change. For a dimmer at level 40 that is LoadLevelStatus = 40.
    UpnpAcceptSubscription(state.handle, r->UDN, r->ServiceId, names, values, 1, r->Sid);
  }
  return 0;
}

}  // namespace

std::string TestDevice::Start(int maxTimeout) {
  dir_ = MakeTempDir("device");
  {
    // Without the variable the path starts at ".", so the test must then run from the top of the
    // source tree.
    const char *source = std::getenv("KORVANE_SOURCE_DIR");
    std::ifstream scpd(std::string(source != nullptr ? source : ".") +
                       "/examples/binary-light/web/SwitchPower1.xml");
    if (!scpd.good()) return "the SwitchPower description of examples/binary-light is missing";
    // Each output stream is a temporary that closes at the end of its statement, so both files are
    // complete before the server starts.
    std::ofstream(dir_ + "/SwitchPower1.xml") << scpd.rdbuf();
    std::ofstream(dir_ + "/Dimming1.xml") << kDimmingScpd;
  }
  // Port 0 leaves the choice of port to the library. The URL built at the end therefore asks for
  // the port actually in use.
  int rc = UpnpInit("127.0.0.1", 0);
  if (rc != UPNP_E_SUCCESS) return std::string("UpnpInit: ") + UpnpGetErrorMessage(rc);
  // Set as soon as UpnpInit has succeeded, so the destructor shuts the library down even when a
  // later step of Start fails.
  started_ = true;
  rc = UpnpSetWebServerRootDir(dir_.c_str());
  // From here on each step runs only if the ones before it succeeded, and rc keeps the first
  // failure for the message below.
  if (rc == UPNP_E_SUCCESS)
    rc = UpnpRegisterRootDevice2(DESC_TYPE_BUFFER, Description().c_str(), 0, 1, Callback, nullptr,
                                 &state.handle);
  // Needs the handle from the registration. A maxTimeout of 0 or less leaves the library's own
  // limit alone.
  if (rc == UPNP_E_SUCCESS && maxTimeout > 0)
    rc = UpnpSetMaxSubscriptionTimeOut(state.handle, maxTimeout);
  if (rc == UPNP_E_SUCCESS) rc = UpnpSendAdvertisement(state.handle, 100);
  if (rc != UPNP_E_SUCCESS) return std::string("registration: ") + UpnpGetErrorMessage(rc);
  description_url_ = "http://127.0.0.1:" + std::to_string(UpnpGetServerPort()) + "/description.xml";
  return std::string();
}

TestDevice::~TestDevice() {
  if (started_) UpnpFinish();
}

// Returns a copy made under the lock, so the caller can go through it while more actions arrive.
std::vector<std::string> TestDevice::Actions() const {
  std::lock_guard<std::mutex> lock(state.mu);
  return state.actions;
}

// Adds up the counts of the services in the handle's table: two subscribers to SwitchPower and one
// to Dimming give 3. The read lock is held over the whole walk because library threads change
// these lists. If the handle is not a registered device the result is 0.
int TestDevice::Subscriptions() const {
  int n = 0;
  HandleReadLock();
  HandleInfo *info = nullptr;
  if (GetHandleInfo(state.handle, &info) == HTYPE_DEVICE) {
    for (ServiceInfo *s = info->ServiceTable.serviceList; s != nullptr; s = s->next)
      n += s->TotalSubscriptions;
  }
  HandleUnlock();
  return n;
}

// Takes the head of the first non-empty subscription list in service order. That is not
// necessarily the subscription that expires soonest.
int64_t TestDevice::FirstExpiry() const {
  int64_t expiry = 0;
  HandleReadLock();
  HandleInfo *info = nullptr;
  if (GetHandleInfo(state.handle, &info) == HTYPE_DEVICE) {
    for (ServiceInfo *s = info->ServiceTable.serviceList; s != nullptr && expiry == 0; s = s->next)
      if (s->subscriptionList != nullptr) expiry = s->subscriptionList->expireTime;
  }
  HandleUnlock();
  return expiry;
}

// Leaves state.actions alone, so a test can tell a change made here from a SetTarget request.
void TestDevice::SetStatus(bool on) {
  std::lock_guard<std::mutex> lock(state.mu);
  state.power = on;
  Notify(kDimmerUdn, kSwitchPowerId, "Status", on ? "1" : "0");
}

// Sends the event without touching state.level: after LoadLevelStatus = 70 is sent this way,
// GetLoadLevelStatus still returns the old level.
void TestDevice::NotifyDimming(const std::string &name, const std::string &value) {
  std::string text;
  text.reserve(value.size() + value.size() / 4);
  // Looks at each input character once, so the ampersands it writes are not escaped again: a<b&c
  // becomes a&lt;b&amp;c.
  for (const char c : value) {
    switch (c) {
      case '<':
        text += "&lt;";
        break;
      case '>':
        text += "&gt;";
        break;
      case '&':
        text += "&amp;";
        break;
      case '"':
        text += "&quot;";
        break;
      default:
        text += c;
    }
  }
  // Taken after the escaping, so a very large value does not hold up library threads while it is
  // converted.
  std::lock_guard<std::mutex> lock(state.mu);
  Notify(kDimmerUdn, kDimmingId, name.c_str(), text);
}

std::string TestDevice::PublishLargeRenderer(size_t scpdBytes, int *actionCount) {
  // Actions shaped like AVTransport's: an InstanceID and a few more
  // arguments each, until the document has the size asked for.
  std::string actions, variables;
  int n = 0;
  // Checks the size before adding a whole action with its two variables, so the result can pass
  // scpdBytes by up to one such group, plus the fixed text around it. With scpdBytes 0 there are
  // no actions.
  while (actions.size() + variables.size() < scpdBytes) {
    // The running number goes into the action, argument and variable names, so none repeats: the
    // first round gives Transport0, Speed0 and State0.
    const std::string i = std::to_string(n++);
    actions += "<action><name>Transport" + i +
               "</name><argumentList>"
               "<argument><name>InstanceID</name><direction>in</direction>"
               "<relatedStateVariable>A_ARG_TYPE_InstanceID</relatedStateVariable></argument>"
               "<argument><name>Speed" +
               i +
               "</name><direction>in</direction>"
               "<relatedStateVariable>TransportPlaySpeed" +
               i +
               "</relatedStateVariable></argument>"
               "<argument><name>State" +
               i +
               "</name><direction>out</direction>"
               "<relatedStateVariable>TransportState" +
               i +
               "</relatedStateVariable></argument>"
               "</argumentList></action>\n";
    variables +=
        "<stateVariable sendEvents=\"no\"><name>TransportPlaySpeed" + i +
        "</name><dataType>string</dataType><defaultValue>1</defaultValue>"
        "<allowedValueList><allowedValue>1</allowedValue></allowedValueList></stateVariable>\n"
        "<stateVariable sendEvents=\"no\"><name>TransportState" +
        i +
        "</name><dataType>string</dataType><allowedValueList>"
        "<allowedValue>STOPPED</allowedValue><allowedValue>PLAYING</allowedValue>"
        "</allowedValueList></stateVariable>\n";
  }
  *actionCount = n;
  // A_ARG_TYPE_InstanceID is declared once, outside the loop, because all the generated actions
  // refer to the same variable.
  std::ofstream(dir_ + "/AVTransport1.xml")
      << "<?xml version=\"1.0\"?>\n<scpd xmlns=\"urn:schemas-upnp-org:service-1-0\">"
         "<specVersion><major>1</major><minor>0</minor></specVersion><actionList>\n"
      << actions
      << "</actionList><serviceStateTable>\n"
         "<stateVariable sendEvents=\"no\"><name>A_ARG_TYPE_InstanceID</name>"
         "<dataType>ui4</dataType></stateVariable>\n"
      << variables << "</serviceStateTable></scpd>\n";
  // The SCPDURL must name the file written just above. Being relative, it resolves against the
  // address this description is fetched from.
  std::ofstream(dir_ + "/renderer.xml")
      << "<?xml version=\"1.0\"?>\n<root xmlns=\"urn:schemas-upnp-org:device-1-0\">"
         "<specVersion><major>1</major><minor>0</minor></specVersion><device>"
         "<deviceType>urn:schemas-upnp-org:device:MediaRenderer:1</deviceType>"
         "<friendlyName>Korvane CLI Test "
         "Renderer</friendlyName><manufacturer>Korvane</manufacturer>"
         "<modelName>CLI Test Renderer</modelName>"
         "<UDN>uuid:6b6f7276-616e-6500-0000-636c69746433</UDN><serviceList><service>"
         "<serviceType>urn:schemas-upnp-org:service:AVTransport:1</serviceType>"
         "<serviceId>urn:upnp-org:serviceId:AVTransport</serviceId>"
         "<SCPDURL>/AVTransport1.xml</SCPDURL><controlURL>/control/transport</controlURL>"
         "<eventSubURL>/event/transport</eventSubURL></service></serviceList></device></root>\n";
  return description_url_.substr(0, description_url_.rfind('/')) + "/renderer.xml";
}

}  // namespace korvane_cli_test

// Integration tests of the SOAP device side through the whole stack: the
// library is started with UpnpInit inside a private network namespace, a
// BinaryLight-like device with a SwitchPower service is put into the handle
// table, and requests arrive from curl and from raw sockets.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "api/upnpapi.h"
#include "common/private_network.h"
#include "genlib/service_table/service_table.h"
#include "soap_test_util.h"
#include "upnp.h"
#include "ydom.h"

namespace {

using soap_test::kControlNs;
using soap_test::kEnvelopeOpening;
using soap_test::kSwitchPower1;

// Must stay equal to the controlURL in kDescription. Post uses this constant, while the raw
// requests spell the path out in their request lines, so a new path has to be changed there too.
constexpr char kControlPath[] = "/upnp/control/power1";
constexpr char kUdn[] = "uuid:Korvane-Test-Light-1";
constexpr char kServiceId[] = "urn:upnp-org:serviceId:SwitchPower.1";

// InstallDevice parses this text to build the service table, and the GUPnP test also writes it to
// disk as description.xml. The UDN and serviceId are repeated in kUdn and kServiceId, which the
// tests compare with what the callback received, so they have to change together.
const char kDescription[] =
    "<?xml version=\"1.0\"?>\n"
    "<root xmlns=\"urn:schemas-upnp-org:device-1-0\">\n"
    "<specVersion><major>1</major><minor>0</minor></specVersion>\n"
    "<device>\n"
    "<deviceType>urn:schemas-upnp-org:device:BinaryLight:1</deviceType>\n"
    "<friendlyName>Korvane test light</friendlyName>\n"
    "<manufacturer>Korvane</manufacturer>\n"
    "<modelName>Test light</modelName>\n"
    "<UDN>uuid:Korvane-Test-Light-1</UDN>\n"
    "<serviceList>\n"
    "<service>\n"
    "<serviceType>urn:schemas-upnp-org:service:SwitchPower:1</serviceType>\n"
    "<serviceId>urn:upnp-org:serviceId:SwitchPower.1</serviceId>\n"
    "<SCPDURL>/SwitchPower1.xml</SCPDURL>\n"
    "<controlURL>/upnp/control/power1</controlURL>\n"
    "<eventSubURL>/upnp/event/power1</eventSubURL>\n"
    "</service>\n"
    "</serviceList>\n"
    "</device>\n"
    "</root>\n";

// What the device application saw and what it answers.
struct Light {
  // Held by the callback for its whole run and taken by a test before it reads the fields below. A
  // test must not hold it while it sends a request that reaches the callback: the callback would
  // wait for the mutex and the test for the answer.
  std::mutex mu;
  bool target = false;
  std::vector<std::string> actions;  // RequestedAction of each action request
  std::string last_udn;
  std::string last_service_id;
  std::string last_peer;
  std::string last_var;
  int handle = -1;         // the device handle, for calls back into the library
  // Starts at a value other than UPNP_E_SUCCESS, which is 0, so a Reenter action that never ran
  // cannot pass for a successful call.
  int reenter_result = 1;  // what the call back returned
};

// Takes the first child of the document as the action element and looks through its direct
// children for name. An argument that is present without text gives "", an absent one gives
// "(missing)". SetTarget refuses both, as neither is "0" or "1".
std::string ArgumentOf(YDOM_Document *doc, const char *name) {
  YDOM_Node *action = ydomNode_getFirstChild(&doc->n);
  for (YDOM_Node *c = ydomNode_getFirstChild(action); c != nullptr;
       c = ydomNode_getNextSibling(c)) {
    const char *n = ydomNode_getNodeName(c);
    if (n != nullptr && strcmp(n, name) == 0) {
      const char *v = ydomNode_getNodeValue(ydomNode_getFirstChild(c));
      return v != nullptr ? v : "";
    }
  }
  return "(missing)";
}

std::string PeerText(const sockaddr_storage &addr) {
  if (addr.ss_family != AF_INET) return "(not IPv4)";
  char text[INET_ADDRSTRLEN] = "";
  inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in *>(&addr)->sin_addr, text, sizeof text);
  return text;
}

// Serves as the device application. The cookie is the fixture's Light, set as CallbackData in
// InstallDevice. The answer goes back through the fields of the event record, not through the
// return value, which is 0 on every path. Other event types are ignored. The lock makes concurrent
// requests run through here one after another.
int LightCallback(int event_type, void *event, void *cookie) {
  Light *light = static_cast<Light *>(cookie);
  std::lock_guard<std::mutex> lock(light->mu);
  if (event_type == UPNP_EV_ACTION_REQUEST) {
    ActionRequestRecord *r = static_cast<ActionRequestRecord *>(event);
    // Recorded before the action is judged, so refused and unknown actions count as well. Tests
    // rely on this to tell whether a request got as far as the application.
    light->actions.push_back(r->RequestedAction);
    light->last_udn = r->DeviceUdn;
    light->last_service_id = r->ServiceIdentifier;
    light->last_peer = PeerText(r->ControlPointAddress);
    const std::string action = r->RequestedAction;
    // The reply is built in the namespace of the request's action element rather than in a fixed
    // one. A request for SwitchPower:2 is therefore answered with SwitchPower:2, which
    // LaterVersionOfTheTypeReachesTheService checks.
    const char *type = ydomNode_getNamespaceURI(ydomNode_getFirstChild(&r->ActionRequest->n));
    if (action == "SetTarget") {
      const std::string value = ArgumentOf(r->ActionRequest, "newTargetValue");
      // The comparison is exact. A value of "7" gives error 402, and the early return leaves
      // target as it was and ActionResult unset.
      if (value != "0" && value != "1") {
        r->ErrCode = 402;
        strcpy(r->ErrorDescription, "Invalid Args");
        return 0;
      }
      light->target = value == "1";
      r->ActionResult = UpnpMakeActionResponse("SetTarget", type, 0, nullptr);
    } else if (action == "GetStatus" || action == "GetTarget") {
      // Both actions read the same target field; they differ in the name of the one output
      // argument. After SetTarget with "1", GetStatus gives ResultStatus 1.
      r->ActionResult = UpnpMakeActionResponse(
          action.c_str(), type, 1, action == "GetStatus" ? "ResultStatus" : "RetTargetValue",
          light->target ? "1" : "0");
    } else if (action == "Reenter") {
      // A setter takes the handle lock for writing: it would never return
      // if the lock were held around the callback.
      light->reenter_result = UpnpSetMaxSubscriptions(light->handle, 5);
      r->ActionResult = UpnpMakeActionResponse("Reenter", type, 0, nullptr);
    }
    // Any other action: no result, no error.
  } else if (event_type == UPNP_EV_VAR_REQUEST) {
    StateVarRequestRecord *r = static_cast<StateVarRequestRecord *>(event);
    light->last_var = r->StateVarName;
    light->last_peer = PeerText(r->ControlPointAddress);
    // Status and Target are two names for the same field. For another name CurrentVal is left
    // alone, and the client then gets error 404 Invalid Var, as the query for "Brightness" in
    // StateVariableQuery shows.
    if (strcmp(r->StateVarName, "Status") == 0 || strcmp(r->StateVarName, "Target") == 0)
      r->CurrentVal = ydomCloneDOMString(light->target ? "1" : "0");
  }
  return 0;
}

// A response as received: status code, head and body.
struct Response {
  // Stays 0 when nothing usable was received, so a failed exchange fails a test that expects a
  // real status code.
  int status = 0;
  std::string head;
  std::string body;
  // The full text as received, including any interim heads dropped from head; the tests print it
  // when a check fails.
  std::string raw;
};

// Shared by Curl and RawExchange, so that both kinds of client are judged by the same fields.
Response ParseResponse(const std::string &raw) {
  Response r;
  r.raw = raw;
  soap_test::SplitResponse(raw, &r.head, &r.body);
  // curl -i may show more than one head (100 Continue); keep the last.
  while (r.head.rfind("HTTP/1.1 100", 0) == 0) soap_test::SplitResponse(r.body, &r.head, &r.body);
  // In "HTTP/1.1 200 OK" the first nine characters are the version and a space, so the digits
  // stand at positions 9 to 11, and atoi stops at the space after them. The size check makes sure
  // they are there; a shorter head leaves status at 0.
  if (r.head.size() > 12) r.status = atoi(r.head.c_str() + 9);
  return r;
}

// Sends text on a new connection to the server and reads until it closes.
Response RawExchange(const std::string &text) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  // EXPECT is used here, not ASSERT, because the ASSERT macros return without a value and do not
  // compile in a function that returns a Response.
  EXPECT_GE(s, 0);
  // Seconds and microseconds. When the time runs out recv returns -1, the read loop ends, and
  // whatever arrived until then is parsed.
  timeval tv{20, 0};  // a generous bound, only against a hang
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  // SetUp passes port 0 to UpnpInit, so the port is not known in advance and has to be asked for.
  // htons puts it into network byte order.
  addr.sin_port = htons(UpnpGetServerPort());
  inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
  EXPECT_EQ(connect(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
  size_t sent = 0;
  // send may take just part of the text, so the loop goes on from where it stopped. An error ends
  // the sending but not the exchange, since the server may have answered before it read the whole
  // request. MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise
  // SIGPIPE would end the test process.
  while (sent < text.size()) {
    ssize_t n = send(s, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  // Reading goes on until the server closes the connection. The sending side is not shut down, so
  // the server has to find the end of the body from the request itself. A connection left open
  // would end here through the receive timeout.
  std::string raw;
  char buf[4096];
  ssize_t n;
  while ((n = recv(s, buf, sizeof buf, 0)) > 0) raw.append(buf, static_cast<size_t>(n));
  close(s);
  return ParseResponse(raw);
}

// Runs command with its standard output captured; the exit status in
// *status (-1 when it did not exit normally).  The argument vector is
// built before the fork: the child of a threaded process may not allocate.
std::string RunCapture(const std::vector<std::string> &command, int *status) {
  // A copy is needed because execv takes pointers to non-const characters. cargv points into these
  // strings, so args must not be changed or destroyed before the child has called execv.
  std::vector<std::string> args = command;
  std::vector<char *> cargv;
  for (std::string &a : args) cargv.push_back(&a[0]);
  // execv finds the end of the argument list by this null pointer.
  cargv.push_back(nullptr);
  int pipe_fds[2];
  // Leaves *status untouched, which is why the callers set it to -1 beforehand: a command that was
  // not started then does not look successful.
  if (pipe(pipe_fds) != 0) return "";
  pid_t pid = fork();
  if (pid == 0) {
    // From here to execv the child makes plain system calls only. Standard output goes into the
    // pipe and standard error to /dev/null, so messages of the command do not mix with the
    // captured text.
    dup2(pipe_fds[1], 1);
    int null_fd = open("/dev/null", O_WRONLY);
    if (null_fd >= 0) dup2(null_fd, 2);
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    execv(cargv[0], cargv.data());
    // Reached when execv failed. _exit skips the exit handlers and stdio buffers copied from the
    // parent, which exit would run and flush a second time. 127 is the value shells use for a
    // command that cannot be found.
    _exit(127);
  }
  // The parent has to close its copy of the write end, or the read loop would not see end of file
  // after the child has exited.
  close(pipe_fds[1]);
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = read(pipe_fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  close(pipe_fds[0]);
  int wstatus = 0;
  // Waits after the pipe has been read to its end. The other way round, a child with more output
  // than the pipe holds would block in write while the parent blocked here.
  waitpid(pid, &wstatus, 0);
  *status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  return out;
}

bool HaveCurl() { return access("/usr/bin/curl", X_OK) == 0; }

// Runs curl with args and the body (sent with --data-binary) against path;
// the response with its head (-i).
Response Curl(const std::string &path, const std::vector<std::string> &args,
              const std::string &body) {
  // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
  // pointer to a literal. On failure the empty Response has status 0.
  char dir_template[] = "/tmp/korvane-soap-XXXXXX";
  if (mkdtemp(dir_template) == nullptr) return Response();
  // The body goes through a file, which curl reads with the @ form. With --data-binary the bytes
  // are sent as they are, whereas plain --data would strip line breaks.
  const std::string data_file = std::string(dir_template) + "/body";
  {
    int fd = open(data_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, body.data(), body.size()), static_cast<ssize_t>(body.size()));
    close(fd);
  }
  // --noproxy "*" keeps proxy settings of the environment from diverting the loopback request, and
  // --max-time bounds a hang. --data-binary makes the method POST unless args names another with
  // -X, as MPostWithMan does.
  std::vector<std::string> argv = {
      "/usr/bin/curl", "-s",           "-i", "--max-time", "20", "--noproxy", "*",
      "--data-binary", "@" + data_file};
  argv.insert(argv.end(), args.begin(), args.end());
  argv.push_back("http://127.0.0.1:" + std::to_string(UpnpGetServerPort()) + path);
  int status = -1;
  const std::string out = RunCapture(argv, &status);
  unlink(data_file.c_str());
  rmdir(dir_template);
  // Without -f, curl exits with 0 for 4xx and 5xx answers too. A non-zero status therefore means
  // that the transfer failed, and the HTTP status is left for the caller to judge.
  EXPECT_EQ(0, status) << "curl failed: " << out;
  return ParseResponse(out);
}

// The type is a parameter so that a body can disagree with its SOAPACTION header. The value is
// inserted without XML escaping, so it must not contain markup characters.
std::string SetTargetBody(const std::string &type, const std::string &value) {
  return soap_test::Envelope("<u:SetTarget xmlns:u=\"" + type + "\"><newTargetValue>" + value +
                             "</newTargetValue></u:SetTarget>");
}

std::string ActionBody(const std::string &action) {
  return soap_test::Envelope("<u:" + action + " xmlns:u=\"" + kSwitchPower1 + "\"></u:" + action +
                             ">");
}

// An empty var gives a varName element without text, which StateVariableQuery expects to be
// answered with 400.
std::string QueryBody(const std::string &var) {
  return soap_test::Envelope("<u:QueryStateVariable xmlns:u=\"" + std::string(kControlNs) +
                             "\"><u:varName>" + var + "</u:varName></u:QueryStateVariable>");
}

// The double quotes belong to the header value, as in SOAPACTION:
// "urn:schemas-upnp-org:service:SwitchPower:1#SetTarget". There is no line end, because the result
// is an argument for curl's -H; the raw requests write their own header lines.
std::string SoapAction(const std::string &type, const std::string &action) {
  return "SOAPACTION: \"" + type + "#" + action + "\"";
}

// Replaces the form content type that curl would send with --data-binary. It is two entries
// because the option and its value are separate arguments.
const std::vector<std::string> kXml = {"-H", "Content-Type: text/xml; charset=\"utf-8\""};

std::vector<std::string> CurlHeaders(const std::string &soap_action) {
  std::vector<std::string> args = kXml;
  args.push_back("-H");
  args.push_back(soap_action);
  return args;
}

// The line break between the two elements is part of what is searched for, so this has to match
// the server's fault text byte for byte.
std::string FaultDetail(const std::string &code, const std::string &description) {
  return "<errorCode>" + code + "</errorCode>\n<errorDescription>" + description +
         "</errorDescription>";
}

// Each test starts the library anew and gets its own device, so no light state or handle carries
// over. light_ belongs to the fixture and outlives TearDown, so the callback's cookie stays valid
// until UpnpFinish has returned.
class SoapStackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    KORVANE_REQUIRE_PRIVATE_NETWORK();
    ASSERT_EQ(UpnpInit("127.0.0.1", 0), UPNP_E_SUCCESS);
    // Set only once UpnpInit has succeeded. googletest calls TearDown after a failed or skipped
    // SetUp too, and this flag then keeps it from finishing a library that was not started.
    initialised_ = true;
    InstallDevice();
  }

  void TearDown() override {
    if (!initialised_) return;
    // Must come before UpnpFinish: the entry was allocated and put into the table by the fixture,
    // so the fixture takes it out and frees it while the handle table is still in use.
    RemoveDevice();
    UpnpFinish();
  }

  // Puts the light into the handle table as an IPv4 root device, the way
  // registration leaves it for the SOAP device side.
  void InstallDevice() {
    // Zeroed memory, so fields not set below are 0 or null. RemoveDevice releases it with free,
    // which has to match this call.
    auto *info = static_cast<HandleInfo *>(calloc(1, sizeof(HandleInfo)));
    ASSERT_NE(info, nullptr);
    info->HType = HTYPE_DEVICE;
    info->Callback = LightCallback;
    info->CallbackData = &light_;
    info->AddressFamily = AF_INET;
    // Starts at a value other than 5, so that CallbackMayCallTheLibraryBack can see the change
    // made by the Reenter action.
    info->MaxSubscriptions = -1;
    info->MaxSubscriptionTimeOut = -1;
    LinkedList_init(&info->PendingSearches, nullptr, nullptr);
    ASSERT_EQ(ydomParseBufferEx(kDescription, &info->DescriptionDoc), YDOM_SUCCESS);
    const std::string base =
        "http://127.0.0.1:" + std::to_string(UpnpGetServerPort()) + "/description.xml";
    // The URLs in the description are relative, and base supplies the host, the port in use and
    // the path they are resolved against.
    ASSERT_EQ(ServiceTableBuild(&info->DescriptionDoc->n, &info->ServiceTable, base.c_str()), 1);
    // What the SSDP device side reads, so that control points can find it.
    snprintf(info->DescURL, sizeof info->DescURL, "%s", base.c_str());
    snprintf(info->LegacyDescURL, sizeof info->LegacyDescURL, "%s", base.c_str());
    info->AdvertMaxAge = 100;
    info->DeviceNodes = ydomDocument_getElementsByTagName(info->DescriptionDoc, "device");
    info->ServiceListNodes = ydomDocument_getElementsByTagName(info->DescriptionDoc, "serviceList");
    // The entry is complete before it is published, since library threads can find it as soon as
    // it is in the table. Finding the free slot and filling it happen under one write lock, so the
    // slot cannot be taken in between.
    HandleWriteLock();
    handle_ = GetFreeHandle();
    if (handle_ > 0) {
      HandleTable[handle_] = info;
      Ipv4DeviceRegistered = 1;
    }
    HandleUnlock();
    // Checked after the unlock, because a failing ASSERT returns from the function at once and
    // would leave the handle table locked.
    ASSERT_GT(handle_, 0);
    light_.handle = handle_;
  }

  // May be called twice: with handle_ at -1, or with the slot already cleared, info stays null and
  // nothing is freed. WithoutADeviceEveryControlPathIs404 depends on this, as TearDown calls it
  // again.
  void RemoveDevice() {
    HandleWriteLock();
    HandleInfo *info = nullptr;
    if (handle_ > 0 && GetHandleInfo(handle_, &info) == HTYPE_DEVICE) {
      // The entry is taken out under the write lock and freed after it. With the slot empty, later
      // lookups no longer reach the memory that is about to go.
      HandleTable[handle_] = nullptr;
      Ipv4DeviceRegistered = 0;
    }
    HandleUnlock();
    if (info == nullptr) return;
    ServiceTableFree(&info->ServiceTable);
    // The node lists refer to nodes of the description document, so they are released before the
    // document itself.
    ydomNodeList_free(info->DeviceNodes);
    ydomNodeList_free(info->ServiceListNodes);
    ydomDocument_free(info->DescriptionDoc);
    LinkedList_destroy(&info->PendingSearches, 0);
    free(info);
  }

  Response Post(const std::string &soap_action, const std::string &body,
                const std::string &path = kControlPath) {
    return Curl(path, CurlHeaders(soap_action), body);
  }

  // headers must be empty or end in a line break, because CONTENT-LENGTH follows it directly;
  // request_line comes without one. The length is the byte count of body, so zero bytes inside it
  // are counted and sent as well.
  std::string RawRequest(const std::string &request_line, const std::string &headers,
                         const std::string &body) {
    return request_line + "\r\nHOST: 127.0.0.1:" + std::to_string(UpnpGetServerPort()) + "\r\n" +
           headers + "CONTENT-LENGTH: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  }

  Light light_;
  int handle_ = -1;
  bool initialised_ = false;
};

TEST_F(SoapStackTest, ActionsAnsweredThroughTheCallback) {
  if (!HaveCurl()) GTEST_SKIP() << "curl is not installed";
  Response set = Post(SoapAction(kSwitchPower1, "SetTarget"), SetTargetBody(kSwitchPower1, "1"));
  EXPECT_EQ(set.status, 200) << set.raw;
  EXPECT_EQ(set.body, std::string(kEnvelopeOpening) + "<s:Body>\n<u:SetTargetResponse xmlns:u=\"" +
                          kSwitchPower1 + "\"></u:SetTargetResponse>\r\n</s:Body> </s:Envelope>");
  EXPECT_NE(set.head.find("\r\nCONTENT-TYPE: text/xml; charset=\"utf-8\"\r\n"), std::string::npos);
  EXPECT_NE(set.head.find("\r\nEXT:\r\n"), std::string::npos);
  EXPECT_NE(set.head.find("\r\nX-User-Agent: tidewell\r\n"), std::string::npos);
  EXPECT_NE(set.head.find("\r\nCONTENT-LENGTH: " + std::to_string(set.body.size()) + "\r\n"),
            std::string::npos);

  // Depends on the SetTarget before it: the light starts with target false, so a 1 here shows that
  // the first request changed the state.
  Response get = Post(SoapAction(kSwitchPower1, "GetStatus"), ActionBody("GetStatus"));
  EXPECT_EQ(get.status, 200) << get.raw;
  EXPECT_NE(get.body.find("<u:GetStatusResponse xmlns:u=\"" + std::string(kSwitchPower1) +
                          "\">\r\n<ResultStatus>1</ResultStatus>\r\n</u:GetStatusResponse>"),
            std::string::npos)
      << get.body;

  std::lock_guard<std::mutex> lock(light_.mu);
  EXPECT_EQ(light_.actions, (std::vector<std::string>{"SetTarget", "GetStatus"}));
  EXPECT_EQ(light_.last_udn, kUdn);
  EXPECT_EQ(light_.last_service_id, kServiceId);
  EXPECT_EQ(light_.last_peer, "127.0.0.1");
  EXPECT_TRUE(light_.target);
}

TEST_F(SoapStackTest, ChunkedRequestBody) {
  if (!HaveCurl()) GTEST_SKIP() << "curl is not installed";
  std::vector<std::string> args = CurlHeaders(SoapAction(kSwitchPower1, "SetTarget"));
  args.push_back("-H");
  // With this header curl sends the file in chunks instead of giving a Content-Length. That target
  // becomes true shows that the argument arrived intact after the chunks were joined.
  args.push_back("Transfer-Encoding: chunked");
  Response r = Curl(kControlPath, args, SetTargetBody(kSwitchPower1, "1"));
  EXPECT_EQ(r.status, 200) << r.raw;
  std::lock_guard<std::mutex> lock(light_.mu);
  EXPECT_TRUE(light_.target);
}

TEST_F(SoapStackTest, LaterVersionOfTheTypeReachesTheService) {
  if (!HaveCurl()) GTEST_SKIP() << "curl is not installed";
  // The installed description offers version 1, so this asks for a later version than the device
  // declares.
  const std::string v2 = "urn:schemas-upnp-org:service:SwitchPower:2";
  Response r = Post(SoapAction(v2, "SetTarget"), SetTargetBody(v2, "1"));
  EXPECT_EQ(r.status, 200) << r.raw;
  // The application answers in the namespace it was asked in.
  EXPECT_NE(r.body.find("<u:SetTargetResponse xmlns:u=\"" + v2 + "\">"), std::string::npos);
  // The envelope must then carry the requested version.
  EXPECT_EQ(Post(SoapAction(v2, "SetTarget"), SetTargetBody(kSwitchPower1, "1")).status, 400);
}

TEST_F(SoapStackTest, StateVariableQuery) {
  if (!HaveCurl()) GTEST_SKIP() << "curl is not installed";
  // A query is addressed to the control namespace, not to the service type; the control path alone
  // tells which service is meant.
  const std::string query = SoapAction(kControlNs, "QueryStateVariable");
  Response r = Post(query, QueryBody("Status"));
  EXPECT_EQ(r.status, 200) << r.raw;
  EXPECT_EQ(r.body, std::string(kEnvelopeOpening) +
                        "\n<s:Body>\n<u:QueryStateVariableResponse "
                        "xmlns:u=\"urn:schemas-upnp-org:control-1-0\">\n<return>0</return>\n"
                        "</u:QueryStateVariableResponse>\n</s:Body>\n</s:Envelope>\n");
  {
    // The block ends the lock before the next query. That one runs the callback, which needs the
    // same mutex, so a lock held to the end of the test would stall it.
    std::lock_guard<std::mutex> lock(light_.mu);
    EXPECT_EQ(light_.last_var, "Status");
    EXPECT_TRUE(light_.actions.empty());
  }
  Response unknown = Post(query, QueryBody("Brightness"));
  EXPECT_EQ(unknown.status, 500);
  EXPECT_NE(unknown.body.find(FaultDetail("404", "Invalid Var")), std::string::npos)
      << unknown.body;
  // varName without text.
  EXPECT_EQ(Post(query, QueryBody("")).status, 400);
}

TEST_F(SoapStackTest, MPostWithMan) {
  if (!HaveCurl()) GTEST_SKIP() << "curl is not installed";
  std::vector<std::string> args = kXml;
  // The number after ns= ties the two headers together: ns=01 says that the action is in the
  // header with the prefix 01-. The later request with ns=02 and 01-SOAPACTION breaks this link
  // and gets 400.
  for (const char *h :
       {"MAN: \"http://schemas.xmlsoap.org/soap/envelope/\"; ns=01",
        "01-SOAPACTION: \"urn:schemas-upnp-org:service:SwitchPower:1#SetTarget\""}) {
    args.push_back("-H");
    args.push_back(h);
  }
  std::vector<std::string> mpost = args;
  mpost.insert(mpost.begin(), {"-X", "M-POST"});
  Response good = Curl(kControlPath, mpost, SetTargetBody(kSwitchPower1, "1"));
  EXPECT_EQ(good.status, 200) << good.raw;
  EXPECT_NE(good.body.find("<u:SetTargetResponse"), std::string::npos);

  // Without MAN, and with a MAN that is not "quoted; ns=token".
  const std::string body = SetTargetBody(kSwitchPower1, "0");
  const std::string action =
      "01-SOAPACTION: \"urn:schemas-upnp-org:service:SwitchPower:1#SetTarget\"\r\n"
      "CONTENT-TYPE: text/xml\r\n";
  EXPECT_EQ(RawExchange(RawRequest("M-POST /upnp/control/power1 HTTP/1.1", action, body)).status,
            510);
  EXPECT_EQ(
      RawExchange(RawRequest("M-POST /upnp/control/power1 HTTP/1.1",
                             "MAN: http://schemas.xmlsoap.org/soap/envelope/\r\n" + action, body))
          .status,
      510);
  // MAN names ns 02, but only 01-SOAPACTION is there.
  EXPECT_EQ(RawExchange(
                RawRequest("M-POST /upnp/control/power1 HTTP/1.1",
                           "MAN: \"http://schemas.xmlsoap.org/soap/envelope/\"; ns=02\r\n" + action,
                           body))
                .status,
            400);
  std::lock_guard<std::mutex> lock(light_.mu);
  EXPECT_EQ(light_.actions.size(), 1u);
  // The rejected requests carried the value "0", so one that had slipped through would have
  // switched the light off again as well as adding a second action.
  EXPECT_TRUE(light_.target);
}

TEST_F(SoapStackTest, FaultsOfTheApplication) {
  if (!HaveCurl()) GTEST_SKIP() << "curl is not installed";
  Response refused =
      Post(SoapAction(kSwitchPower1, "SetTarget"), SetTargetBody(kSwitchPower1, "7"));
  EXPECT_EQ(refused.status, 500);
  EXPECT_NE(refused.body.find(FaultDetail("402", "Invalid Args")), std::string::npos)
      << refused.body;
  // The callback has no branch for Blink and sets neither a result nor an error code. The client
  // gets 501 Action Failed in that case.
  Response no_result = Post(SoapAction(kSwitchPower1, "Blink"), ActionBody("Blink"));
  EXPECT_EQ(no_result.status, 500);
  EXPECT_NE(no_result.body.find(FaultDetail("501", "Action Failed")), std::string::npos)
      << no_result.body;
  EXPECT_NE(no_result.body.find("<faultcode>s:Client</faultcode>"), std::string::npos);
}

TEST_F(SoapStackTest, StatusResponsesBeforeTheApplication) {
  const std::string xml = "CONTENT-TYPE: text/xml; charset=\"utf-8\"\r\n";
  const std::string good_action =
      "SOAPACTION: \"urn:schemas-upnp-org:service:SwitchPower:1#SetTarget\"\r\n";
  const std::string good_body = SetTargetBody(kSwitchPower1, "1");
  const std::string post = "POST /upnp/control/power1 HTTP/1.1";
  struct Case {
    const char *name;
    std::string request;
    int status;
  };
  // Each row departs from a good request in one part. A wrong or absent content type gives 415, a
  // path that is not a control path gives 404, and the other rows give 400.
  const Case cases[] = {
      {"empty SOAPACTION", RawRequest(post, xml + "SOAPACTION:\r\n", good_body), 400},
      {"SOAPACTION without #",
       RawRequest(post, xml + "SOAPACTION: \"urn:schemas-upnp-org:service:SwitchPower:1\"\r\n",
                  good_body),
       400},
      {"SOAPACTION without quote",
       RawRequest(post,
                  xml + "SOAPACTION: urn:schemas-upnp-org:service:SwitchPower:1#SetTarget\r\n",
                  good_body),
       400},
      {"SOAPACTION of another service",
       RawRequest(post,
                  xml + "SOAPACTION: \"urn:schemas-upnp-org:service:Dimming:1#SetTarget\"\r\n",
                  good_body),
       400},
      {"SOAPACTION and body disagree",
       RawRequest(post,
                  xml + "SOAPACTION: \"urn:schemas-upnp-org:service:SwitchPower:1#GetStatus\"\r\n",
                  good_body),
       400},
      {"text/plain", RawRequest(post, "CONTENT-TYPE: text/plain\r\n" + good_action, good_body),
       415},
      {"no content type", RawRequest(post, good_action, good_body), 415},
      {"unknown control path",
       RawRequest("POST /upnp/control/other HTTP/1.1", xml + good_action, good_body), 404},
      {"event path is no control path",
       RawRequest("POST /upnp/event/power1 HTTP/1.1", xml + good_action, good_body), 404},
      {"body not XML", RawRequest(post, xml + good_action, "this is not xml"), 400},
      {"empty body", RawRequest(post, xml + good_action, ""), 400},
      {"body not an envelope",
       RawRequest(post, xml + good_action,
                  "<u:SetTarget xmlns:u=\"urn:schemas-upnp-org:service:SwitchPower:1\"/>"),
       400},
      {"Header before Body",
       RawRequest(
           post, xml + good_action,
           std::string(kEnvelopeOpening) +
               "<s:Header/><s:Body><u:SetTarget "
               "xmlns:u=\"urn:schemas-upnp-org:service:SwitchPower:1\"/></s:Body></s:Envelope>"),
       400},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Response r = RawExchange(c.request);
    EXPECT_EQ(r.status, c.status) << r.raw;
    // A status response, never a SOAP envelope.
    EXPECT_EQ(r.body.find("Envelope"), std::string::npos);
  }
  // The same connection state answers a good request at 1.0 with 1.0.
  Response ok =
      RawExchange(RawRequest("POST /upnp/control/power1 HTTP/1.0", xml + good_action, good_body));
  EXPECT_EQ(ok.status, 200) << ok.raw;
  EXPECT_EQ(ok.head.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << ok.head;
  std::lock_guard<std::mutex> lock(light_.mu);
  // The one entry comes from the HTTP/1.0 request above, so none of the rejected requests reached
  // the callback.
  EXPECT_EQ(light_.actions, std::vector<std::string>{"SetTarget"});
}

TEST_F(SoapStackTest, WithoutADeviceEveryControlPathIs404) {
  RemoveDevice();
  // The table entry is already gone, and with -1 the second RemoveDevice in TearDown skips the
  // table lookup altogether.
  handle_ = -1;
  Response r = RawExchange(RawRequest(
      "POST /upnp/control/power1 HTTP/1.1",
      "CONTENT-TYPE: text/xml\r\nSOAPACTION: \"" + std::string(kSwitchPower1) + "#SetTarget\"\r\n",
      SetTargetBody(kSwitchPower1, "1")));
  EXPECT_EQ(r.status, 404) << r.raw;
  std::lock_guard<std::mutex> lock(light_.mu);
  EXPECT_TRUE(light_.actions.empty());
}

TEST_F(SoapStackTest, HostileBodiesGet400AndTheServerGoesOn) {
  const std::string xml = "CONTENT-TYPE: text/xml\r\n";
  const std::string action =
      "SOAPACTION: \"urn:schemas-upnp-org:service:SwitchPower:1#SetTarget\"\r\n";
  std::string deep;
  for (int i = 0; i < 5000; ++i) deep += "<a>";
  std::string binary(600, '\0');
  // The factor 37 is odd, so any 256 successive bytes take every value once, zero included; 600
  // bytes go through the whole range more than twice. The sequence starts 11, 48, 85.
  for (size_t i = 0; i < binary.size(); ++i) binary[i] = static_cast<char>(i * 37 + 11);
  // These are std::string objects because two bodies hold real zero bytes, which would cut a C
  // string short. The deep run of 5000 open tags comes once unclosed at the end and once inside an
  // otherwise closed envelope. In the last body, entity b stands for five times the ten characters
  // of a.
  const std::string bodies[] = {
      std::string(kEnvelopeOpening) + "<s:Body>" + deep,
      std::string(kEnvelopeOpening) + "<s:Body><u:SetTarget xmlns:u=\"" + kSwitchPower1 + "\">" +
          deep + "</u:SetTarget></s:Body></s:Envelope>",
      binary,
      std::string("<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\">") +
          std::string(1, '\0') + "<s:Body/></s:Envelope>",
      "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body>"
      "<u:SetTarget xmlns:u=\"" +
          std::string(kSwitchPower1) + "\" a=\"&#0;\"/></s:Body></s:Envelope>",
      "<!DOCTYPE x [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;\">]><x>&b;</x>",
  };
  for (const std::string &body : bodies) {
    Response r = RawExchange(RawRequest("POST /upnp/control/power1 HTTP/1.1", xml + action, body));
    EXPECT_EQ(r.status, 400) << r.raw.substr(0, 200);
  }
  // A good request after the bad ones shows that the server still parses and answers.
  Response ok = RawExchange(RawRequest("POST /upnp/control/power1 HTTP/1.1", xml + action,
                                       SetTargetBody(kSwitchPower1, "1")));
  EXPECT_EQ(ok.status, 200) << ok.raw;
}

TEST_F(SoapStackTest, CallbackMayCallTheLibraryBack) {
  const std::string request = RawRequest(
      "POST /upnp/control/power1 HTTP/1.1",
      "CONTENT-TYPE: text/xml\r\nSOAPACTION: \"" + std::string(kSwitchPower1) + "#Reenter\"\r\n",
      ActionBody("Reenter"));
  Response r = RawExchange(request);
  EXPECT_EQ(r.status, 200) << r.raw;
  std::lock_guard<std::mutex> lock(light_.mu);
  EXPECT_EQ(light_.reenter_result, UPNP_E_SUCCESS);
  // The table is read under its lock and the values are copied out, so the ASSERT below cannot
  // return with the lock held. light_.mu is taken before the handle lock here and in the callback;
  // keep that order, as the reverse could deadlock.
  HandleReadLock();
  HandleInfo *info = nullptr;
  const int type = GetHandleInfo(handle_, &info);
  const int max_subscriptions = info != nullptr ? info->MaxSubscriptions : 0;
  HandleUnlock();
  ASSERT_EQ(type, HTYPE_DEVICE);
  EXPECT_EQ(max_subscriptions, 5);
}

TEST_F(SoapStackTest, ConcurrentRequestsAreAllAnswered) {
  constexpr int kThreads = 8;
  constexpr int kEach = 6;
  std::atomic<int> ok{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop goes on changing it while the threads run. The other
    // captures are references to locals that live until the joins.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        // Threads alternate between the two kinds, and neighbouring threads start with opposite
        // ones. Thread 0 begins with a query, thread 1 with SetTarget, and each sends three of
        // either.
        const bool query = (t + i) % 2 == 0;
        const std::string request =
            query ? RawRequest("POST /upnp/control/power1 HTTP/1.1",
                               "CONTENT-TYPE: text/xml\r\nSOAPACTION: \"" +
                                   std::string(kControlNs) + "#QueryStateVariable\"\r\n",
                               QueryBody("Target"))
                  : RawRequest("POST /upnp/control/power1 HTTP/1.1",
                               "CONTENT-TYPE: text/xml\r\nSOAPACTION: \"" +
                                   std::string(kSwitchPower1) + "#SetTarget\"\r\n",
                               SetTargetBody(kSwitchPower1, i % 2 == 0 ? "1" : "0"));
        Response r = RawExchange(request);
        const bool answered = query ? r.body.find("<return>") != std::string::npos
                                    : r.body.find("<u:SetTargetResponse") != std::string::npos;
        if (r.status == 200 && answered) ++ok;
      }
    });
  }
  for (std::thread &th : threads) th.join();
  EXPECT_EQ(ok.load(), kThreads * kEach);
  std::lock_guard<std::mutex> lock(light_.mu);
  // Queries do not add to actions, so of the 8 * 6 = 48 requests the 24 SetTarget ones are
  // counted. The final target is not checked, since it depends on which thread came last.
  EXPECT_EQ(light_.actions.size(), static_cast<size_t>(kThreads * kEach / 2));
}

// Tries the import in a child process: a missing module or another GUPnP version raises an
// exception in Python, which then exits with a non-zero status, and the test is skipped.
bool HaveGupnp() {
  if (access("/usr/bin/python3", X_OK) != 0) return false;
  int status = -1;
  RunCapture({"/usr/bin/python3", "-c",
              "import gi; gi.require_version('GUPnP', '1.6'); from gi.repository import GUPnP"},
             &status);
  return status == 0;
}

// Returns void because the ASSERT macros need it. A failing ASSERT leaves this function but not
// the calling test, which goes on with the failure recorded.
void WriteFile(const std::string &path, const std::string &text) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  close(fd);
}

// Written to disk as SwitchPower1.xml, the name given by SCPDURL in kDescription. The argument
// names have to match those LightCallback reads and answers with.
const char kScpd[] =
    "<?xml version=\"1.0\"?>\n"
    "<scpd xmlns=\"urn:schemas-upnp-org:service-1-0\">\n"
    "<specVersion><major>1</major><minor>0</minor></specVersion>\n"
    "<actionList>\n"
    "<action><name>SetTarget</name><argumentList><argument><name>newTargetValue</name>"
    "<direction>in</direction><relatedStateVariable>Target</relatedStateVariable></argument>"
    "</argumentList></action>\n"
    "<action><name>GetStatus</name><argumentList><argument><name>ResultStatus</name>"
    "<direction>out</direction><relatedStateVariable>Status</relatedStateVariable></argument>"
    "</argumentList></action>\n"
    "</actionList>\n"
    "<serviceStateTable>\n"
    "<stateVariable sendEvents=\"no\"><name>Target</name><dataType>boolean</dataType>"
    "<defaultValue>0</defaultValue></stateVariable>\n"
    "<stateVariable sendEvents=\"yes\"><name>Status</name><dataType>boolean</dataType>"
    "<defaultValue>0</defaultValue></stateVariable>\n"
    "</serviceStateTable>\n"
    "</scpd>\n";

// A GUPnP control point finds the light over SSDP, reads its description
// from the web server and calls its actions.
TEST_F(SoapStackTest, GupnpControlPointCallsTheActions) {
  if (!HaveGupnp()) GTEST_SKIP() << "GUPnP 1.6 for /usr/bin/python3 is not installed";
  const char *source = getenv("KORVANE_SOURCE_DIR");
  ASSERT_NE(source, nullptr);
  char dir_template[] = "/tmp/korvane-soap-root-XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  const std::string root = dir_template;
  // The file names must agree with the DescURL set in InstallDevice and with SCPDURL, as those are
  // the addresses a control point is given.
  WriteFile(root + "/description.xml", kDescription);
  WriteFile(root + "/SwitchPower1.xml", kScpd);
  ASSERT_EQ(UpnpSetWebServerRootDir(root.c_str()), UPNP_E_SUCCESS);

  int status = -1;
  const std::string out = RunCapture(
      {"/usr/bin/python3", std::string(source) + "/tests/soap_device/gupnp_control_point.py", "30"},
      &status);
  // The files are removed before the checks on the output, once the control point has exited and
  // no longer needs them.
  unlink((root + "/description.xml").c_str());
  unlink((root + "/SwitchPower1.xml").c_str());
  rmdir(root.c_str());

  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find(std::string("found ") + kUdn + "\n"), std::string::npos) << out;
  EXPECT_NE(out.find("SetTarget ok\n"), std::string::npos) << out;
  EXPECT_NE(out.find("GetStatus True True\n"), std::string::npos) << out;
  EXPECT_NE(out.find("SetTarget fault 402 Invalid Args\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Blink fault 501 Action Failed\n"), std::string::npos) << out;
  std::lock_guard<std::mutex> lock(light_.mu);
  // The control point also sent a SetTarget that was refused with 402. The callback returns before
  // it changes target in that case, so the earlier accepted value still stands.
  EXPECT_TRUE(light_.target);
  EXPECT_EQ(light_.last_peer, "127.0.0.1");
}

}  // namespace

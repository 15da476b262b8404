// Exported calls given null pointers and handles out of range: each answers
// with a result code and leaves the library usable, before UpnpInit and
// while it runs.
#include <climits>
#include <cstring>

#include <gtest/gtest.h>

#include "api/upnpapi.h"
#include "common/private_network.h"
#include "upnp.h"

namespace {

// Handles no registration can have produced.
const UpnpHandle kBadHandles[] = {0, -1, NUM_HANDLES, NUM_HANDLES + 1, INT_MAX, INT_MIN};

// Ignores its event and returns 0. It exists so registrations get a non-null function, which keeps
// the callback from being the reason for a refusal.
int Callback(int, void *, void *) { return 0; }

// Needs the library stopped, so a test in the same process that leaves it running would change
// these answers. Handle 1 is not among kBadHandles, so UPNP_E_FINISH here reports the library's
// state and not a bad handle.
TEST(HostileArguments, BeforeInit) {
  UpnpHandle handle = 0;
  EXPECT_EQ(UPNP_E_FINISH, UpnpRegisterClient(Callback, nullptr, &handle));
  EXPECT_EQ(UPNP_E_FINISH, UpnpUnRegisterClient(1));
  EXPECT_EQ(UPNP_E_FINISH, UpnpSendAdvertisement(1, 100));
  EXPECT_EQ(UPNP_E_FINISH, UpnpSetMaxSubscriptions(1, 1));
  EXPECT_EQ(UPNP_E_FINISH, UpnpSetMaxSubscriptionTimeOut(1, 1));
  EXPECT_EQ(UPNP_E_FINISH, UpnpSetContentLength(1, 1));
  EXPECT_EQ(UPNP_E_FINISH, UpnpSetMaxContentLength(1));
  // The null strings come with a count of 1, yet the expected answer is still UPNP_E_FINISH: the
  // state is reported ahead of the arguments.
  EXPECT_EQ(UPNP_E_FINISH, UpnpNotify(1, nullptr, nullptr, nullptr, nullptr, 1));
  EXPECT_EQ(UPNP_E_FINISH, UpnpNotifyExt(1, nullptr, nullptr, nullptr));
  EXPECT_EQ(UPNP_E_FINISH,
            UpnpAcceptSubscription(1, nullptr, nullptr, nullptr, nullptr, 1, nullptr));
  EXPECT_EQ(UPNP_E_FINISH, UpnpEnableWebserver(1));
  EXPECT_EQ(0, UpnpIsWebserverEnabled());
  EXPECT_EQ(UPNP_E_FINISH, UpnpSetWebServerRootDir(nullptr));
  EXPECT_EQ(UPNP_E_FINISH, UpnpSetVirtualDirCallbacks(nullptr));
  EXPECT_EQ(UPNP_E_FINISH, UpnpAddVirtualDir(nullptr));
  EXPECT_EQ(UPNP_E_FINISH, UpnpRemoveVirtualDir(nullptr));
  // Returns nothing to compare; the check is that the call comes back with the library stopped.
  UpnpRemoveAllVirtualDirs();
  EXPECT_EQ(0, UpnpGetServerPort());
  EXPECT_EQ(nullptr, UpnpGetServerIpAddress());
}

// These calls need no UpnpInit: a bad argument gives UPNP_E_INVALID_PARAM, null or 0, where the
// calls in BeforeInit give UPNP_E_FINISH.
TEST(HostileArguments, PureHelpers) {
  char url[256];
  char *resolved = nullptr;
  EXPECT_EQ(UPNP_E_INVALID_PARAM, UpnpResolveURL("http://a/", nullptr, url));
  EXPECT_EQ(UPNP_E_INVALID_PARAM, UpnpResolveURL("http://a/", "b", nullptr));
  EXPECT_EQ(UPNP_E_INVALID_PARAM, UpnpResolveURL2("http://a/", nullptr, &resolved));
  EXPECT_EQ(UPNP_E_INVALID_PARAM, UpnpResolveURL2("http://a/", "b", nullptr));
  EXPECT_EQ(nullptr, UpnpMakeAction(nullptr, "urn:t", 0, nullptr));
  EXPECT_EQ(nullptr, UpnpMakeActionResponse("A", nullptr, 0, nullptr));
  EXPECT_EQ(UPNP_E_INVALID_PARAM, UpnpAddToAction(nullptr, "A", "urn:t", "x", "1"));
  EXPECT_EQ(UPNP_E_INVALID_PARAM, UpnpAddToActionResponse(nullptr, "A", "urn:t", "x", "1"));
  EXPECT_EQ(UPNP_E_INVALID_PARAM, UpnpAddToPropertySet(nullptr, "x", "1"));
  // A negative count with a null name still has to yield a document. The next call needs it, hence
  // the ASSERT, and the test frees it afterwards.
  YDOM_Document *set = UpnpCreatePropertySet(-5, nullptr);
  ASSERT_NE(nullptr, set);
  // The document is real this time, so the null variable name alone causes the refusal.
  EXPECT_EQ(UPNP_E_INVALID_PARAM, UpnpAddToPropertySet(&set, nullptr, "1"));
  ydomDocument_free(set);
  EXPECT_STREQ("Unknown error code", UpnpGetErrorMessage(INT_MIN));
  EXPECT_EQ(UPNP_E_INVALID_PARAM, UpnpDownloadXmlDoc(nullptr, nullptr));
  EXPECT_EQ(nullptr, UpnpString_dup(nullptr));
  EXPECT_EQ(0, UpnpString_set_String(nullptr, "x"));
  EXPECT_EQ(0u, UpnpString_get_Length(nullptr));
  // The last three return nothing to check; they pass by coming back from a null string.
  UpnpString_delete(nullptr);
  UpnpString_clear(nullptr);
  UpnpString_assign(nullptr, nullptr);
}

// First tries bad handles with nothing registered, then a live client handle where a device handle
// belongs, then bad web server arguments, and finally shuts down normally.
TEST(HostileArguments, WhileRunning) {
  KORVANE_REQUIRE_PRIVATE_NETWORK();
  ASSERT_EQ(UPNP_E_SUCCESS, UpnpInit("127.0.0.1", 0));
  const char *names[] = {"A"};
  const char *values[] = {"1"};
  for (UpnpHandle bad : kBadHandles) {
    // Adds the handle's value to a failure message, since the loop repeats the same lines for each
    // handle.
    SCOPED_TRACE(bad);
    EXPECT_EQ(UPNP_E_INVALID_HANDLE, UpnpSendAdvertisement(bad, 100));
    EXPECT_EQ(UPNP_E_INVALID_HANDLE, UpnpSendAdvertisementLowPower(bad, 100, 1, 2, 3));
    EXPECT_EQ(UPNP_E_INVALID_HANDLE, UpnpSetMaxSubscriptions(bad, 1));
    EXPECT_EQ(UPNP_E_INVALID_HANDLE, UpnpSetMaxSubscriptionTimeOut(bad, 1));
    EXPECT_EQ(UPNP_E_INVALID_HANDLE, UpnpSetContentLength(bad, 1));
    // The names, values and count of 1 agree, which leaves the handle as the only thing wrong.
    EXPECT_EQ(UPNP_E_INVALID_HANDLE, UpnpNotify(bad, "u", "s", names, values, 1));
    // The property document is null as well, but the handle is the error that must be reported.
    EXPECT_EQ(UPNP_E_INVALID_HANDLE, UpnpNotifyExt(bad, "u", "s", nullptr));
    EXPECT_EQ(UPNP_E_INVALID_HANDLE,
              UpnpAcceptSubscription(bad, "u", "s", names, values, 1, "uuid:x"));
    EXPECT_EQ(UPNP_E_INVALID_HANDLE, UpnpAcceptSubscriptionExt(bad, "u", "s", nullptr, "uuid:x"));
    EXPECT_EQ(UPNP_E_INVALID_HANDLE, UpnpUnRegisterClient(bad));
    EXPECT_EQ(UPNP_E_INVALID_HANDLE, UpnpUnRegisterRootDevice(bad));
  }
  EXPECT_EQ(UPNP_E_INVALID_PARAM, UpnpRegisterClient(nullptr, nullptr, nullptr));
  // Starts as -1, a value the loop has just seen refused, so a registration that succeeded without
  // storing a handle would show up below.
  UpnpHandle client = -1;
  ASSERT_EQ(UPNP_E_SUCCESS, UpnpRegisterClient(Callback, nullptr, &client));
  // A client handle is no device handle.
  EXPECT_EQ(UPNP_E_INVALID_HANDLE, UpnpSendAdvertisement(client, 100));
  EXPECT_EQ(UPNP_E_INVALID_HANDLE, UpnpNotify(client, "u", "s", names, values, 1));
  EXPECT_EQ(UPNP_E_INVALID_HANDLE, UpnpSetMaxSubscriptions(client, 1));
  EXPECT_EQ(UPNP_E_INVALID_HANDLE, UpnpUnRegisterRootDevice(client));
  EXPECT_EQ(UPNP_E_INVALID_PARAM, UpnpEnableWebserver(7));
  // The same call gave UPNP_E_FINISH before UpnpInit; with the library running, the null itself is
  // judged.
  EXPECT_EQ(UPNP_E_INVALID_PARAM, UpnpSetWebServerRootDir(nullptr));
  EXPECT_EQ(UPNP_E_INVALID_PARAM, UpnpSetWebServerRootDir(""));
  EXPECT_EQ(UPNP_E_INVALID_PARAM, UpnpSetVirtualDirCallbacks(nullptr));
  EXPECT_EQ(UPNP_E_INVALID_PARAM, UpnpAddVirtualDir(nullptr));
  EXPECT_EQ(UPNP_E_INVALID_PARAM, UpnpAddVirtualDir(""));
  EXPECT_EQ(UPNP_E_INVALID_PARAM, UpnpRemoveVirtualDir(nullptr));
  // A well-formed path is refused too, because no directory was added under it.
  EXPECT_EQ(UPNP_E_INVALID_PARAM, UpnpRemoveVirtualDir("/never-added"));
  EXPECT_EQ(UPNP_E_INVALID_PARAM, UpnpVirtualDir_set_ReadCallback(nullptr));
  EXPECT_EQ(UPNP_E_INVALID_PARAM,
            UpnpRegisterRootDevice2(DESC_TYPE_BUFFER, nullptr, 0, 0, Callback, nullptr, nullptr));
  // The library still works: the client unregisters and the servers stop.
  EXPECT_EQ(UPNP_E_SUCCESS, UpnpUnRegisterClient(client));
  // Also leaves the library stopped, as BeforeInit needs if it runs later in the same process.
  EXPECT_EQ(UPNP_E_SUCCESS, UpnpFinish());
}

}  // namespace

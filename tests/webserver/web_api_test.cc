// The exported web-server functions: initialisation checks, enabling and
// disabling, virtual-directory names and the callback setters.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "common/private_network.h"
#include "genlib/net/http/webserver.h"
#include "upnp.h"
#include "web_harness.h"

namespace {

// Reports success for every path without filling in the file information. Paired with OpenNone,
// whose null handle means that nothing can be opened, it gives a virtual file that exists but has
// no content to send.
int InfoOk(const char *, WebFileInfo *) { return 0; }
UpnpWebFileHandle OpenNone(const char *, int) { return nullptr; }
int ReadNone(UpnpWebFileHandle, char *, size_t) { return 0; }
int WriteNone(UpnpWebFileHandle, char *, size_t) { return -1; }
int SeekNone(UpnpWebFileHandle, int64_t, int) { return -1; }
int CloseNone(UpnpWebFileHandle) { return 0; }

// Expects a stack that isn't running, so any test that starts one in this process has to end with
// UpnpFinish.
TEST(WebApi, NeedsTheLibraryInitialised) {
  EXPECT_EQ(UPNP_E_FINISH, UpnpEnableWebserver(1));
  EXPECT_EQ(0, UpnpIsWebserverEnabled());
  EXPECT_EQ(UPNP_E_FINISH, UpnpSetWebServerRootDir("/tmp"));
  EXPECT_EQ(UPNP_E_FINISH, UpnpAddVirtualDir("/media"));
  EXPECT_EQ(UPNP_E_FINISH, UpnpRemoveVirtualDir("/media"));
  VirtualDirCallbacks cb = {InfoOk, OpenNone, ReadNone, WriteNone, SeekNone, CloseNone};
  EXPECT_EQ(UPNP_E_FINISH, UpnpSetVirtualDirCallbacks(&cb));
  // Returns nothing, so the test only shows that it can be called before initialisation.
  UpnpRemoveAllVirtualDirs();
  // The single setters need no initialisation, but refuse null.
  EXPECT_EQ(UPNP_E_SUCCESS, UpnpVirtualDir_set_GetInfoCallback(InfoOk));
  EXPECT_EQ(UPNP_E_INVALID_PARAM, UpnpVirtualDir_set_GetInfoCallback(nullptr));
  EXPECT_EQ(UPNP_E_INVALID_PARAM, UpnpVirtualDir_set_OpenCallback(nullptr));
  EXPECT_EQ(UPNP_E_INVALID_PARAM, UpnpVirtualDir_set_ReadCallback(nullptr));
  EXPECT_EQ(UPNP_E_INVALID_PARAM, UpnpVirtualDir_set_WriteCallback(nullptr));
  EXPECT_EQ(UPNP_E_INVALID_PARAM, UpnpVirtualDir_set_SeekCallback(nullptr));
  EXPECT_EQ(UPNP_E_INVALID_PARAM, UpnpVirtualDir_set_CloseCallback(nullptr));
}

TEST(WebApi, SwitchesOfARunningStack) {
  KORVANE_REQUIRE_PRIVATE_NETWORK();
  if (!webtest::HaveCurl()) GTEST_SKIP() << "curl is not installed";
  webtest::TempTree tree;
  tree.WriteFile("root/a.txt", "AAA");
  // Port 0 leaves the choice to the library, so the real port is read back for the requests.
  ASSERT_EQ(UPNP_E_SUCCESS, UpnpInit("127.0.0.1", 0));
  const int port = UpnpGetServerPort();
  EXPECT_EQ(1, UpnpIsWebserverEnabled());

  EXPECT_EQ(UPNP_E_INVALID_PARAM, UpnpSetWebServerRootDir(nullptr));
  EXPECT_EQ(UPNP_E_INVALID_PARAM, UpnpSetWebServerRootDir(""));
  // No web root yet: 500.
  EXPECT_EQ(500, webtest::Curl(port, "/a.txt").status);
  ASSERT_EQ(UPNP_E_SUCCESS, UpnpSetWebServerRootDir((tree.base() + "/root").c_str()));
  EXPECT_EQ("AAA", webtest::Curl(port, "/a.txt").body);

  // Virtual directory names.
  EXPECT_EQ(UPNP_E_INVALID_PARAM, UpnpAddVirtualDir(nullptr));
  EXPECT_EQ(UPNP_E_INVALID_PARAM, UpnpAddVirtualDir(""));
  EXPECT_EQ(UPNP_E_INVALID_PARAM, UpnpRemoveVirtualDir("/media"));  // empty list
  // The name is stored with a leading slash added, but the removal compares the text as given:
  // "media" isn't found, "/media" is.
  EXPECT_EQ(UPNP_E_SUCCESS, UpnpAddVirtualDir("media"));
  EXPECT_EQ(UPNP_E_INVALID_PARAM, UpnpRemoveVirtualDir("media"));
  EXPECT_EQ(UPNP_E_INVALID_PARAM, UpnpRemoveVirtualDir(nullptr));
  EXPECT_EQ(UPNP_E_SUCCESS, UpnpRemoveVirtualDir("/media"));
  // Deliberately the path of the real file, so that the requests below show which of the two is
  // served.
  EXPECT_EQ(UPNP_E_SUCCESS, UpnpAddVirtualDir("/a.txt"));
  // A virtual directory hides the file of the same path; GetInfo decides.
  VirtualDirCallbacks cb = {InfoOk, OpenNone, ReadNone, WriteNone, SeekNone, CloseNone};
  EXPECT_EQ(UPNP_E_INVALID_PARAM, UpnpSetVirtualDirCallbacks(nullptr));
  // Set in order up to the first null one.
  VirtualDirCallbacks partial = cb;
  // With read missing, the call sets get_info and open, then stops with an error. Write is never
  // reached, although the caller supplied one.
  partial.read = nullptr;
  EXPECT_EQ(UPNP_E_INVALID_PARAM, UpnpSetVirtualDirCallbacks(&partial));
  EXPECT_EQ(reinterpret_cast<void *>(InfoOk),
            reinterpret_cast<void *>(virtualDirCallback.get_info));
  // This is the check that shows the partial update, because get_info may already hold InfoOk from
  // an earlier call to its single setter.
  EXPECT_EQ(reinterpret_cast<void *>(OpenNone), reinterpret_cast<void *>(virtualDirCallback.open));
  EXPECT_EQ(nullptr, virtualDirCallback.read);
  EXPECT_EQ(nullptr, virtualDirCallback.write);
  // The complete set must be installed before the next request, as the failed call left read and
  // write null.
  ASSERT_EQ(UPNP_E_SUCCESS, UpnpSetVirtualDirCallbacks(&cb));
  // GetInfo accepts the path but Open gives no handle, so the file's text must not appear.
  EXPECT_NE(std::string("AAA"), webtest::Curl(port, "/a.txt").body);
  // With the directory gone the file on disk is visible again, so it was only hidden.
  UpnpRemoveAllVirtualDirs();
  EXPECT_EQ("AAA", webtest::Curl(port, "/a.txt").body);

  // Disabled, the server no longer answers with files; enabled again it does
  // (with a fresh, empty web root).
  EXPECT_EQ(UPNP_E_INVALID_PARAM, UpnpEnableWebserver(2));
  ASSERT_EQ(UPNP_E_SUCCESS, UpnpEnableWebserver(0));
  EXPECT_EQ(0, UpnpIsWebserverEnabled());
  webtest::CurlResult r = webtest::Curl(port, "/a.txt");
  EXPECT_NE(200, r.status);
  EXPECT_NE("AAA", r.body);
  ASSERT_EQ(UPNP_E_SUCCESS, UpnpEnableWebserver(1));
  EXPECT_EQ(1, UpnpIsWebserverEnabled());
  EXPECT_EQ(500, webtest::Curl(port, "/a.txt").status);
  // The same directory with a trailing slash must serve the file just as well.
  ASSERT_EQ(UPNP_E_SUCCESS, UpnpSetWebServerRootDir((tree.base() + "/root/").c_str()));
  EXPECT_EQ("AAA", webtest::Curl(port, "/a.txt").body);

  EXPECT_EQ(UPNP_E_SUCCESS, UpnpFinish());
  EXPECT_EQ(0, UpnpIsWebserverEnabled());
}

}  // namespace

namespace {

// Requests of the alias run on several pool workers while the application
// replaces the document: every answer is one whole document (its length
// matches its CONTENT-LENGTH), and no sender reads freed bytes (ASan).
TEST(WebAliasConcurrency, ReplacingWhileSending) {
  KORVANE_REQUIRE_PRIVATE_NETWORK();
  ASSERT_EQ(UPNP_E_SUCCESS, UpnpInit("127.0.0.1", 0));
  const int port = UpnpGetServerPort();
  // Each document gets a malloc block that isn't freed here, since WebServerSetAlias takes it
  // over. The size depends on the generation (generation 3 has 1900 filler characters, generation
  // 4 has 2200), so a header from one document with the body of the next shows up as a wrong
  // length.
  auto publish = [](int generation) {
    const std::string doc = "<root gen=\"" + std::to_string(generation) + "\">" +
                            std::string(static_cast<size_t>(1000 + generation % 7 * 300), 'x') +
                            "</root>";
    char *block = static_cast<char *>(malloc(doc.size()));
    memcpy(block, doc.data(), doc.size());
    return WebServerSetAlias("/description.xml", block, doc.size(), 0);
  };
  // The first document is in place before any client starts, so no request can find the alias
  // missing.
  ASSERT_EQ(UPNP_E_SUCCESS, publish(0));
  std::atomic<int> bad{0};
  std::atomic<int> done{0};
  std::vector<std::thread> clients;
  for (int t = 0; t < 6; ++t) {
    // The threads only count failures in an atomic; the single check follows after they have been
    // joined.
    clients.emplace_back([&] {
      for (int i = 0; i < 40; ++i) {
        const std::string reply =
            webtest::RawExchange(port, "GET /description.xml HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        // The body starts 4 characters after this position, so its size is the reply's size less
        // end and 4. The offset 16 used below is the length of "CONTENT-LENGTH: ".
        const size_t end = reply.find("\r\n\r\n");
        const size_t cl = reply.find("CONTENT-LENGTH: ");
        if (end == std::string::npos || cl == std::string::npos ||
            static_cast<size_t>(atoi(reply.c_str() + cl + 16)) != reply.size() - end - 4 ||
            reply.compare(end + 4, 10, "<root gen=") != 0) {
          ++bad;
        }
      }
      ++done;
    });
  }
  // Keeps replacing the document until all six clients have finished their 40 requests, so the
  // replacements overlap the sending for the whole run.
  for (int generation = 1; done.load() < 6; ++generation) {
    ASSERT_EQ(UPNP_E_SUCCESS, publish(generation));
    std::this_thread::yield();
  }
  // Joining comes first because the clients need the running server, and the count is final only
  // when they have ended.
  for (std::thread &c : clients) c.join();
  EXPECT_EQ(0, bad.load());
  EXPECT_EQ(UPNP_E_SUCCESS, UpnpFinish());
}

}  // namespace

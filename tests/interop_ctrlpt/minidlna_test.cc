// The library's control point against MiniDLNA (minidlnad), a media server
// run in the test's private network namespace on lo: discovery of the
// MediaServer, ContentDirectory Browse with its DIDL-Lite result read with
// ydom, ConnectionManager GetProtocolInfo, and the ContentDirectory
// subscription (SID and granted time-out, automatic and explicit renewal,
// unsubscription).  MiniDLNA's NOTIFYs never arrive on these machines, so
// its events are not tested.
#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/minidlna_harness.h"
#include "common/private_network.h"
#include "ctrlpt_recorder.h"
#include "upnp.h"

namespace {

using cp_interop::Completion;
using cp_interop::Discovery;
using cp_interop::FirstText;
using cp_interop::Recorder;
using cp_interop::ServiceUrls;
using cp_interop::TheRecorder;
using korvane_test::MiniDlna;

class CtrlptMiniDlna : public ::testing::Test {
 protected:
  void SetUp() override {
    KORVANE_REQUIRE_PRIVATE_NETWORK();
    const std::string missing = MiniDlna::Missing();
    if (!missing.empty()) GTEST_SKIP() << missing;
  }
  void TearDown() override { TheRecorder().Finish(); }

  void StartBoth() {
    ASSERT_TRUE(server_.WriteMediaFile("tone.wav", MiniDlna::SmallWav()));
    ASSERT_TRUE(server_.WriteMediaFile("chime.wav", MiniDlna::SmallWav(1600)));
    ASSERT_TRUE(server_.Start("Korvane Interop Media")) << server_.error();
    ASSERT_TRUE(TheRecorder().Start());
    directory_ = cp_interop::FindService(server_.descriptionUrl(), MiniDlna::kContentDirectory);
    ASSERT_EQ("", directory_.error);
    connections_ = cp_interop::FindService(server_.descriptionUrl(), MiniDlna::kConnectionManager);
    ASSERT_EQ("", connections_.error);
    EXPECT_EQ(server_.base() + "/ctl/ContentDir", directory_.control);
    EXPECT_EQ(server_.base() + "/evt/ContentDir", directory_.event);
  }

  // Browse; the response printed into *response.
  int Browse(const std::string &object, const std::string &flag, std::string *response) {
    return cp_interop::SendAction(TheRecorder().handle(), directory_.control,
                                  MiniDlna::kContentDirectory, "Browse",
                                  {"ObjectID", object, "BrowseFlag", flag, "Filter", "*",
                                   "StartingIndex", "0", "RequestedCount", "0", "SortCriteria", ""},
                                  response);
  }

  MiniDlna server_;
  ServiceUrls directory_;
  ServiceUrls connections_;
};

// Titles of the items, and the number of items and containers, of a
// DIDL-Lite document.
struct Didl {
  std::vector<std::string> titles;
  size_t entries = 0;
  bool parsed = false;
};

Didl ReadDidl(const std::string &text) {
  Didl out;
  YDOM_Document *doc = ydomParseBuffer(text.c_str());
  if (doc == nullptr) return out;
  out.parsed = true;
  for (const char *kind : {"item", "container"}) {
    YDOM_NodeList *list = ydomDocument_getElementsByTagName(doc, kind);
    for (uint32_t i = 0; i < ydomNodeList_length(list); ++i) {
      ++out.entries;
      if (std::string(kind) != "item") continue;
      YDOM_NodeList *titles = ydomElement_getElementsByTagName(
          reinterpret_cast<YDOM_Element *>(ydomNodeList_item(list, i)), "dc:title");
      const char *title =
          ydomNode_getNodeValue(ydomNode_getFirstChild(ydomNodeList_item(titles, 0)));
      out.titles.push_back(title != nullptr ? title : "");
      ydomNodeList_free(titles);
    }
    ydomNodeList_free(list);
  }
  ydomDocument_free(doc);
  std::sort(out.titles.begin(), out.titles.end());
  return out;
}

TEST_F(CtrlptMiniDlna, FindsTheMediaServer) {
  StartBoth();
  Recorder &r = TheRecorder();
  static int cookie;
  ASSERT_EQ(UPNP_E_SUCCESS, UpnpSearchAsync(r.handle(), 5, MiniDlna::kDeviceType, &cookie));
  ASSERT_TRUE(r.WaitUntil([&] {
    return std::any_of(r.discoveries_.begin(), r.discoveries_.end(), [&](const Discovery &d) {
      return d.type == UPNP_EV_SEARCH_RESULT && d.cookie == &cookie &&
             std::string(d.record.DeviceType) == MiniDlna::kDeviceType;
    });
  })) << server_.output();
  for (const Discovery &d : r.discoveries()) {
    if (d.type != UPNP_EV_SEARCH_RESULT) continue;
    EXPECT_EQ(server_.descriptionUrl(), d.record.Location);
    EXPECT_EQ(directory_.udn, d.record.DeviceUdn);
    EXPECT_GT(d.record.MaxAge, 0);
    EXPECT_NE(std::string::npos, std::string(d.record.Server).find("MiniDLNA")) << d.record.Server;
  }
}

TEST_F(CtrlptMiniDlna, BrowsesTheContentDirectory) {
  StartBoth();
  // The root holds MiniDLNA's top containers at once.
  std::string response;
  ASSERT_EQ(UPNP_E_SUCCESS, Browse("0", "BrowseDirectChildren", &response));
  const std::string rootResult = FirstText(response, "Result");
  const Didl root = ReadDidl(rootResult);
  ASSERT_TRUE(root.parsed) << rootResult;
  EXPECT_GT(root.entries, 0u);
  EXPECT_EQ(std::to_string(root.entries), FirstText(response, "NumberReturned")) << response;

  // "64" is MiniDLNA's folder view; the files appear there once its scan is
  // through.
  Didl folder;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  do {
    ASSERT_EQ(UPNP_E_SUCCESS, Browse("64", "BrowseDirectChildren", &response));
    folder = ReadDidl(FirstText(response, "Result"));
    if (folder.titles.size() >= 2) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  } while (std::chrono::steady_clock::now() < end);
  EXPECT_EQ((std::vector<std::string>{"chime", "tone"}), folder.titles) << response << "\n"
                                                                        << server_.output();
  EXPECT_EQ("2", FirstText(response, "NumberReturned"));

  // The metadata of the root: one container, id 0.
  ASSERT_EQ(UPNP_E_SUCCESS, Browse("0", "BrowseMetadata", &response));
  const std::string metadata = FirstText(response, "Result");
  YDOM_Document *doc = ydomParseBuffer(metadata.c_str());
  ASSERT_NE(nullptr, doc) << metadata;
  YDOM_NodeList *containers = ydomDocument_getElementsByTagName(doc, "container");
  ASSERT_EQ(1u, ydomNodeList_length(containers)) << metadata;
  EXPECT_STREQ("0", ydomElement_getAttribute(
                        reinterpret_cast<YDOM_Element *>(ydomNodeList_item(containers, 0)), "id"));
  ydomNodeList_free(containers);
  ydomDocument_free(doc);
  EXPECT_EQ("1", FirstText(response, "NumberReturned"));

  // An object that does not exist: MiniDLNA's fault 701.
  EXPECT_EQ(701, Browse("no-such-object", "BrowseMetadata", &response));
}

TEST_F(CtrlptMiniDlna, ReadsTheProtocolInfo) {
  StartBoth();
  std::string response;
  ASSERT_EQ(UPNP_E_SUCCESS,
            cp_interop::SendAction(TheRecorder().handle(), connections_.control,
                                   MiniDlna::kConnectionManager, "GetProtocolInfo", {}, &response));
  const std::string source = FirstText(response, "Source");
  EXPECT_NE(std::string::npos, source.find("http-get:*:audio/")) << response;
  EXPECT_NE(std::string::npos, response.find("Sink")) << response;
}

TEST_F(CtrlptMiniDlna, SubscribesRenewsAndUnsubscribes) {
  StartBoth();
  Recorder &r = TheRecorder();
  const UpnpHandle h = r.handle();

  // MiniDLNA grants a first subscription what it asked for.
  Upnp_SID sid = "";
  int timeout = 600;
  ASSERT_EQ(UPNP_E_SUCCESS, UpnpSubscribe(h, directory_.event.c_str(), &timeout, sid));
  EXPECT_EQ(0u, std::string(sid).rfind("uuid:", 0)) << sid;
  EXPECT_EQ(600, timeout);

  timeout = 900;
  ASSERT_EQ(UPNP_E_SUCCESS, UpnpRenewSubscription(h, &timeout, sid));
  EXPECT_GT(timeout, 0);
  ASSERT_EQ(UPNP_E_SUCCESS, UpnpUnSubscribe(h, sid));
  EXPECT_EQ(UPNP_E_INVALID_SID, UpnpUnSubscribe(h, sid));

  // Asynchronously.
  static int subscribed, unsubscribed;
  ASSERT_EQ(UPNP_E_SUCCESS,
            UpnpSubscribeAsync(h, directory_.event.c_str(), 300, &Recorder::Callback, &subscribed));
  Completion c;
  ASSERT_TRUE(r.WaitCompletion(&subscribed, &c));
  EXPECT_EQ(UPNP_EV_SUBSCRIBE_COMPLETE, c.type);
  EXPECT_EQ(UPNP_E_SUCCESS, c.errCode);
  EXPECT_EQ(300, c.subscription.TimeOut);
  EXPECT_EQ(directory_.event, c.subscription.PublisherUrl);
  ASSERT_EQ(UPNP_E_SUCCESS,
            UpnpUnSubscribeAsync(h, c.subscription.Sid, &Recorder::Callback, &unsubscribed));
  ASSERT_TRUE(r.WaitCompletion(&unsubscribed, &c));
  EXPECT_EQ(UPNP_EV_UNSUBSCRIBE_COMPLETE, c.type);
  EXPECT_EQ(UPNP_E_SUCCESS, c.errCode);
}

// MiniDLNA grants a first subscription the duration asked for, so a short
// one makes the library renew it by itself, ten seconds before it would run
// out: the renewal SUBSCRIBE (with the SID MiniDLNA granted) shows in
// MiniDLNA's log.
TEST_F(CtrlptMiniDlna, RenewsAShortSubscriptionByItself) {
  StartBoth();
  Recorder &r = TheRecorder();
  Upnp_SID sid = "";
  int timeout = 15;
  ASSERT_EQ(UPNP_E_SUCCESS, UpnpSubscribe(r.handle(), directory_.event.c_str(), &timeout, sid));
  ASSERT_EQ(15, timeout);
  auto renewals = [&] {
    const std::string log = server_.output();
    size_t n = 0;
    for (size_t at = log.find("SID 'uuid:"); at != std::string::npos;
         at = log.find("SID 'uuid:", at + 1))
      ++n;
    return n;
  };
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(40);
  while (renewals() == 0 && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_GE(renewals(), 1u) << "no renewal reached MiniDLNA";
  for (const Completion &c : r.completions())
    EXPECT_NE(UPNP_EV_AUTORENEWAL_FAILED, c.type) << c.errCode;
  // Still the same local subscription, which can be cancelled.
  EXPECT_EQ(UPNP_E_SUCCESS, UpnpUnSubscribe(r.handle(), sid));
}

}  // namespace

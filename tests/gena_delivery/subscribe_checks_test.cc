// What a SUBSCRIBE is answered over the wire: callbacks that name no usable
// host or port are refused with 412 and never contacted, and the SIDs handed
// out are random version 4 UUIDs.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <regex>
#include <set>
#include <string>
#include <vector>

#include "common/private_network.h"
#include "gena_device/gena_harness.h"

namespace {

using gena_test::DeviceApp;
using gena_test::EventSink;
using gena_test::Gena;
using gena_test::HttpText;

HttpText SubscribeWith(const std::string &callback) {
  return Gena("SUBSCRIBE",
              "CALLBACK: <" + callback + ">\r\nNT: upnp:event\r\nTIMEOUT: Second-60\r\n");
}

// The device serves on 127.0.0.1, whose interface carries 127.0.0.0/8.
TEST(SubscribeChecks, PortsAboveTheRangeAndNetworkOrBroadcastHostsAre412) {
  KORVANE_REQUIRE_PRIVATE_NETWORK();
  DeviceApp app;
  gena_test::Device device(&app);
  ASSERT_TRUE(device.ok());
  EventSink sink;
  // 99999 taken modulo 65536 is 34463: a listener there must see nothing.
  const int wrapped = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(34463);
  inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
  ASSERT_EQ(0, bind(wrapped, reinterpret_cast<sockaddr *>(&a), sizeof a));
  ASSERT_EQ(0, listen(wrapped, 8));
  for (const std::string &callback : std::vector<std::string>{
           "http://127.0.0.1:99999/", "http://127.0.0.1:65536/", "http://127.0.0.1:100000/",
           "http://127.0.0.0:" + std::to_string(sink.port()) + "/",
           "http://127.255.255.255:" + std::to_string(sink.port()) + "/"}) {
    const HttpText answer = SubscribeWith(callback);
    EXPECT_EQ(412, answer.status) << callback;
    EXPECT_FALSE(answer.Has("SID")) << callback;
  }
  EXPECT_EQ(0, device.Subscriptions());
  EXPECT_EQ(0u, app.Count()) << "the application was asked about a refused subscription";
  // The highest port itself is fine.
  EXPECT_EQ(200, SubscribeWith("http://127.0.0.1:65535/").status);
  // A refused URL beside a usable one: only the usable one is used.
  const HttpText answer =
      Gena("SUBSCRIBE", "CALLBACK: <http://127.0.0.1:99999/no><http://127.255.255.255:" +
                            std::to_string(sink.port()) + "/no><http://127.0.0.1:" +
                            std::to_string(sink.port()) + "/yes>\r\nNT: upnp:event\r\n");
  ASSERT_EQ(200, answer.status);
  ASSERT_TRUE(sink.WaitFor(1));
  EXPECT_EQ("NOTIFY /yes HTTP/1.1", sink.received()[0].message.firstLine);
  // The initial events have gone out (the one to /yes arrived, and the
  // subscriber at 65535 was accepted before it): none went to 34463.
  pollfd p{wrapped, POLLIN, 0};
  EXPECT_EQ(0, poll(&p, 1, 0)) << "a NOTIFY went to port 34463";
  close(wrapped);
}

TEST(SubscribeChecks, SidsAreRandomVersion4Uuids) {
  KORVANE_REQUIRE_PRIVATE_NETWORK();
  DeviceApp app;
  app.accept = false;
  gena_test::Device device(&app);
  ASSERT_TRUE(device.ok());
  EventSink sink;
  const std::regex form("uuid:[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::set<std::string> sids;
  std::string ones(36, '\0');  // per text position: some SID had a digit other than the first's
  std::string first;
  for (int i = 0; i < 64; ++i) {
    const HttpText answer = gena_test::Subscribe(sink.port());
    ASSERT_EQ(200, answer.status);
    const std::string sid = answer.Header("SID");
    EXPECT_TRUE(std::regex_match(sid, form)) << sid;
    EXPECT_TRUE(sids.insert(sid).second) << "repeated " << sid;
    if (first.empty()) first = sid;
    for (size_t p = 0; p < 36 && p + 5 < sid.size(); ++p)
      if (sid[p + 5] != first[p + 5]) ones[p] = 1;
  }
  // Apart from the dashes, the version digit and (possibly) the variant
  // digit, every digit position changes over 64 SIDs: nothing is a clock or
  // a per-host constant.  A time-based UUID keeps its last twelve digits.
  for (size_t p = 0; p < 36; ++p) {
    if (p == 8 || p == 13 || p == 18 || p == 23 || p == 14) continue;
    EXPECT_TRUE(ones[p]) << "digit " << p << " of the SID never changes";
  }
}

}  // namespace

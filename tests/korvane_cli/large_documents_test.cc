// korvane with documents larger than the library's default content limit
// (16000 bytes): a service description of tens of KB, as media renderers
// publish, read by describe; event bodies of tens of KB (a LastChange full
// of markup) received by watch; and the tool's own bound on what a device
// can make it receive.  Against the library's own device (test_device.h) in
// the test process, in a private network namespace.
#include <signal.h>

#include <gtest/gtest.h>

#include "common/private_network.h"
#include "korvane_process.h"
#include "test_device.h"

namespace korvane_cli_test {
namespace {

class ToolWithLargeDocuments : public ::testing::Test {
 protected:
  void SetUp() override {
    KORVANE_REQUIRE_PRIVATE_NETWORK();
    ASSERT_EQ("", device_.Start());
    url_ = device_.DescriptionUrl();
    logs_ = MakeTempDir("logs");
  }

  // Starts watch --json on the Dimming service and waits for its first event.
  void StartWatch() {
    watch_.reset(new KorvaneProcess({"watch", "--json", url_, "Dimming"}, logs_));
    ASSERT_TRUE(watch_->WaitForLine([](const std::string &line) {
      return line.find("\"kind\":\"event\"") != std::string::npos;
    })) << watch_->out()
        << watch_->err();
  }

  // Waits for the event with SEQ seq and returns it (null when it never came).
  nlohmann::json EventWithSeq(int seq) {
    nlohmann::json found;
    watch_->WaitForLine([&](const std::string &line) {
      const nlohmann::json o = nlohmann::json::parse(line, nullptr, false);
      if (o.is_discarded() || o.value("kind", "") != "event" || o.value("seq", -1) != seq)
        return false;
      found = o;
      return true;
    });
    return found;
  }

  void StopWatch() {
    watch_->Signal(SIGTERM);
    EXPECT_EQ(0, watch_->Wait()) << watch_->err();
    EXPECT_EQ(0, device_.Subscriptions());
  }

  TestDevice device_;
  std::string url_;
  std::string logs_;
  std::unique_ptr<KorvaneProcess> watch_;
};

// A LastChange-like value: markup that the device escapes into the event.
std::string LastChange(size_t bytes) {
  std::string value = "<Event xmlns=\"urn:schemas-upnp-org:metadata-1-0/AVT/\">";
  for (int i = 0; value.size() < bytes; ++i)
    value += "<InstanceID val=\"" + std::to_string(i) +
             "\"><TransportState val=\"PLAYING\"/></InstanceID>";
  return value + "</Event>";
}

TEST_F(ToolWithLargeDocuments, DescribeReadsAServiceDescriptionOfTensOfKilobytes) {
  int actions = 0;
  const std::string renderer = device_.PublishLargeRenderer(64 * 1024, &actions);
  const Finished f = RunKorvane({"describe", "--json", renderer}, logs_);
  ASSERT_EQ(0, f.status) << f.err;
  int described = 0;
  bool last = false;
  for (const nlohmann::json &o : f.Json()) {
    if (o.value("kind", "") == "service") {
      EXPECT_FALSE(o.contains("error")) << o.dump();
    }
    if (o.value("kind", "") != "action") continue;
    ++described;
    last = last || o["name"] == "Transport" + std::to_string(actions - 1);
  }
  EXPECT_EQ(actions, described);
  EXPECT_TRUE(last) << "the end of the service description is missing";
}

TEST_F(ToolWithLargeDocuments, WatchReceivesEventsOfTensOfKilobytes) {
  StartWatch();
  for (const size_t size : {20 * 1024, 256 * 1024}) {
    const std::string value = LastChange(size);
    device_.NotifyDimming("LastChange", value);
    const int seq = size == 20 * 1024 ? 1 : 2;
    const nlohmann::json event = EventWithSeq(seq);
    ASSERT_FALSE(event.is_null()) << "no event " << seq << "\n" << watch_->err();
    const std::string received = event["variables"].value("LastChange", "");
    EXPECT_EQ(value.size(), received.size())
        << "event " << seq << ": " << event["variables"].dump().substr(0, 300);
    EXPECT_TRUE(value == received) << "event " << seq;
  }
  StopWatch();
}

TEST_F(ToolWithLargeDocuments, AnEventOverTheToolsBoundIsRefusedAndTheWatchGoesOn) {
  StartWatch();
  // More than the 4 MiB korvane accepts: the device's notification fails,
  // and the next event still arrives, after the gap.
  device_.NotifyDimming("LastChange", LastChange(5 * 1024 * 1024));
  device_.NotifyDimming("LoadLevelStatus", "7");
  const nlohmann::json event = EventWithSeq(2);
  ASSERT_FALSE(event.is_null()) << watch_->out() << watch_->err();
  EXPECT_EQ("7", event["variables"].value("LoadLevelStatus", ""));
  EXPECT_EQ(std::string::npos, watch_->out().find("\"seq\":1,")) << "the oversized event was taken";
  EXPECT_TRUE(watch_->WaitForError("1 event(s) before SEQ 2 never arrived")) << watch_->err();
  StopWatch();
}

}  // namespace
}  // namespace korvane_cli_test

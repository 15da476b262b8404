// A subscription the device application never accepts gets its SID and no
// events; a few seconds after it was granted the debug log says so in its
// error file, so that a forgotten UpnpAcceptSubscription shows.
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "common/private_network.h"
#include "gena_harness.h"

namespace {

using gena_test::DeviceApp;
using gena_test::EventSink;

std::string ReadAll(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(UnacceptedSubscription, IsReportedInTheErrorLog) {
#if !KORVANE_LOG_ENABLED
  GTEST_SKIP() << "the debug log is compiled out of this build";
#endif
  KORVANE_REQUIRE_PRIVATE_NETWORK();
  char templ[] = "/tmp/korvane-unaccepted-XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(templ));
  const std::string dir = templ;
  ASSERT_EQ(0, chdir(dir.c_str()));  // the log files go to the current directory
  ASSERT_EQ(UPNP_E_SUCCESS, UpnpInit("127.0.0.1", 0));
  DeviceApp app;
  ASSERT_EQ(UPNP_E_SUCCESS, app.Register());
  EventSink sink;
  // One accepted at once, one never.
  const auto accepted = gena_test::Subscribe(sink.port());
  ASSERT_EQ(200, accepted.status);
  ASSERT_TRUE(app.WaitFor(1));
  {
    std::lock_guard<std::mutex> lock(app.mutex);
    app.accept = false;
  }
  const auto ignored = gena_test::Subscribe(sink.port());
  ASSERT_EQ(200, ignored.status);
  ASSERT_TRUE(app.WaitFor(2));
  const std::string ignoredSid = ignored.Header("SID");
  const std::string acceptedSid = accepted.Header("SID");

  const std::string line = "Subscription " + ignoredSid + " to service " + gena_test::kServiceId +
                           " of " + gena_test::kUdn + " is not accepted";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  std::string err;
  while (std::chrono::steady_clock::now() < deadline) {
    err = ReadAll(dir + "/YUpnpErrFile.txt");
    if (err.find(line) != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_NE(std::string::npos, err.find(line)) << err;
  EXPECT_NE(std::string::npos, err.find("UpnpAcceptSubscription")) << err;
  // The accepted one's check has run by the end, or is dropped with the
  // timer; either way it says nothing.
  EXPECT_EQ(UPNP_E_SUCCESS, UpnpUnRegisterRootDevice(app.handle));
  EXPECT_EQ(UPNP_E_SUCCESS, UpnpFinish());
  err = ReadAll(dir + "/YUpnpErrFile.txt");
  EXPECT_EQ(std::string::npos, err.find("Subscription " + acceptedSid + " ")) << err;
  unlink((dir + "/YUpnpErrFile.txt").c_str());
  unlink((dir + "/YUpnpInfoFile.txt").c_str());
  rmdir(dir.c_str());
}

}  // namespace

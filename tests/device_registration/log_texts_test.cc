// The log lines of registration, unregistration and advertisement, read back
// from the information and error files of a directory of the test's own.
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "common/private_network.h"
#include "registration_harness.h"

namespace {

using devreg_test::Description;
using devreg_test::IgnoreEvents;

// Drives the library through scripted calls and then searches the log files they leave behind for
// exact text. Each test changes into a fresh temporary directory before UpnpInit, since the files
// are written to the current directory, and calls ReadAll only after UpnpFinish. One test checks
// which text lands in which file, the other counts how often a single entry line occurs. ReadAll
// returns an empty string for a file that cannot be opened, so a missing log makes the searches
// for expected text fail.
std::string ReadAll(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The calls run in a fixed order, and each is chosen for the result code and lines it must log.
// The searches afterwards look for each text anywhere in its file, so the order of the lines is
// not checked.
TEST(RegistrationLog, EachStepWritesItsLineToTheRightFile) {
#if !KORVANE_LOG_ENABLED
  GTEST_SKIP() << "the debug log is compiled out of this build";
#endif
  KORVANE_REQUIRE_PRIVATE_NETWORK();
  // mkdtemp replaces the X characters in place, so this must be a writable array and not a pointer
  // to a literal.
  char templ[] = "/tmp/korvane-devreg-log-XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(templ));
  const std::string dir = templ;
  ASSERT_EQ(0, chdir(dir.c_str()));  // the log files go to the current directory

  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the server reads it.
  std::ofstream(dir + "/nodevice.xml") << "<root><specVersion/></root>";
  // Port 0 leaves the choice of port to the library, so the URL below is built from
  // UpnpGetServerPort.
  ASSERT_EQ(UPNP_E_SUCCESS, UpnpInit("127.0.0.1", 0));
  ASSERT_EQ(UPNP_E_SUCCESS, UpnpSetWebServerRootDir(dir.c_str()));
  const std::string desc = Description();
  const std::string url = "http://127.0.0.1:" + std::to_string(UpnpGetServerPort());
  UpnpHandle h = -1, other = -1;
  // This failure must leave the IPv4 place free, or the valid registration that follows would be
  // refused as a second IPv4 device.
  EXPECT_EQ(UPNP_E_INVALID_DESC, UpnpRegisterRootDevice2(DESC_TYPE_BUFFER, "<root/>", 0, 1,
                                                         IgnoreEvents, nullptr, &other));
  ASSERT_EQ(UPNP_E_SUCCESS, UpnpRegisterRootDevice2(DESC_TYPE_BUFFER, desc.c_str(), 0, 1,
                                                    IgnoreEvents, nullptr, &h));
  // AF_INET6 lets this call get as far as the download while h still occupies the single IPv4
  // place.
  EXPECT_EQ(UPNP_E_INVALID_DESC,
            UpnpRegisterRootDevice4((url + "/nodevice.xml").c_str(), IgnoreEvents, nullptr, &other,
                                    AF_INET6, nullptr));
  // The exit line expected for this call carries the name RegisterRootDevice4 and the code -108.
  EXPECT_EQ(UPNP_E_INVALID_URL, UpnpRegisterRootDevice3((url + "/none.xml").c_str(), IgnoreEvents,
                                                        nullptr, &other, AF_INET6));
  EXPECT_EQ(UPNP_E_SUCCESS, UpnpSendAdvertisement(h, 100));
  // h has to go first: UpnpRegisterRootDevice asks for the IPv4 place and would otherwise answer
  // "already registered" without trying the download.
  EXPECT_EQ(UPNP_E_SUCCESS, UpnpUnRegisterRootDevice(h));
  EXPECT_EQ(UPNP_E_INVALID_URL,
            UpnpRegisterRootDevice((url + "/gone.xml").c_str(), IgnoreEvents, nullptr, &other));
  UpnpFinish();

  const std::string info = ReadAll(dir + "/YUpnpInfoFile.txt");
  const std::string err = ReadAll(dir + "/YUpnpErrFile.txt");
  // The literals are wrapped in std::string because a braced list in a range-for needs elements of
  // one type, and some entries are strings built from url.
  for (const std::string &text : {
           std::string("Inside UpnpRegisterRootDevice2\n"),
           std::string("UpnpRegisterRootDevice2: No devices found for RootDevice\n"),
           std::string("Exiting RegisterRootDevice2, return value == -107\n"),
           "Following Root Device URL will be used when answering to legacy CPs " + url +
               "/description.xml\n",
           "UpnpRegisterRootDevice2: Valid Description\nUpnpRegisterRootDevice2: DescURL : " + url +
               "/description.xml\n",
           "desc url: " + url + "/description.xml\n",
           std::string("doc = <?xml version=\"1.0\"?>"),
           std::string("UpnpRegisterRootDevice2: Gena Check\n"),
           std::string(
               "UpnpRegisterRootDevice2: GENA Service Table\nHere are the known services: \n"),
           std::string("Exiting RegisterRootDevice2, return value == 0\n"),
           std::string("Inside UpnpRegisterRootDevice4\n"),
           "Root device URL is " + url + "/nodevice.xml\n",
           std::string("Exiting RegisterRootDevice4, return value == -107\n"),
           std::string("Inside UpnpRegisterRootDevice3\n"),
           std::string("Exiting RegisterRootDevice4, return value == -108\n"),
           std::string("Printing the Parsed xml document \n "),
           std::string("****************** END OF Parsed XML Doc *****************\n"),
           std::string("Exiting UpnpDownloadXmlDoc\n"),
           std::string("Inside UpnpSendAdvertisement \n"),
           std::string("Inside UpnpSendAdvertisementLowPower \n"),
           std::string("Exiting UpnpSendAdvertisementLowPower \n"),
           std::string("Inside UpnpUnRegisterRootDevice\n"),
           std::string("Inside UpnpUnRegisterRootDeviceLowPower\n"),
           std::string("Exiting UpnpUnRegisterRootDeviceLowPower\n"),
           std::string("Inside UpnpRegisterRootDevice\n"),
           std::string("Exiting RegisterRootDevice, return value == -108\n"),
       }) {
    EXPECT_NE(std::string::npos, info.find(text)) << text;
  }
  // Critical messages go to the error file.
  for (const std::string &text : {
           std::string("UpnpRegisterRootDevice4: No devices found for RootDevice\n"),
           std::string("Error downloading document, retCode: -108\n"),
           std::string("UpnpRegisterRootDevice: error downloading Document: -108\n"),
       }) {
    EXPECT_NE(std::string::npos, err.find(text)) << text;
  }
  // The same complaint is logged at different levels: from UpnpRegisterRootDevice2 it belongs in
  // the information file, from UpnpRegisterRootDevice4 in the error file.
  EXPECT_EQ(std::string::npos, err.find("UpnpRegisterRootDevice2: No devices"));

  // rmdir removes only an empty directory, so the files go first.
  unlink((dir + "/nodevice.xml").c_str());
  unlink((dir + "/YUpnpInfoFile.txt").c_str());
  unlink((dir + "/YUpnpErrFile.txt").c_str());
  rmdir(dir.c_str());
}

// The timer's repetitions of an advertisement are the library's own work:
// they do not pass through UpnpSendAdvertisement again (whose entry line
// would then appear once per repetition).
TEST(RegistrationLog, RepetitionsDoNotReenterThePublicCall) {
#if !KORVANE_LOG_ENABLED
  GTEST_SKIP() << "the debug log is compiled out of this build";
#endif
  KORVANE_REQUIRE_PRIVATE_NETWORK();
  char templ[] = "/tmp/korvane-devreg-log-XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(templ));
  const std::string dir = templ;
  ASSERT_EQ(0, chdir(dir.c_str()));
  {
    // The listener is opened before anything is advertised, so that it can count from the first
    // datagram.
    devreg_test::SsdpListener listener;
    ASSERT_EQ(UPNP_E_SUCCESS, UpnpInit("127.0.0.1", 0));
    const std::string desc = Description();
    UpnpHandle h = -1;
    ASSERT_EQ(UPNP_E_SUCCESS, UpnpRegisterRootDevice2(DESC_TYPE_BUFFER, desc.c_str(), 0, 1,
                                                      IgnoreEvents, nullptr, &h));
    // Max-age 62 repeats after a second: two rounds of eight, then one more.
    ASSERT_EQ(UPNP_E_SUCCESS, UpnpSendAdvertisement(h, 30));
    // A round is two passes of four messages (root device, UDN, type, service), so three rounds
    // make 24. Waiting for them proves that the timer did repeat; without that, a single entry
    // line would prove nothing.
    EXPECT_EQ(24u, listener.Collect("ssdp:alive", 24).size());
    UpnpFinish();
  }
  const std::string info = ReadAll(dir + "/YUpnpInfoFile.txt");
  size_t entries = 0;
  // The space before the newline keeps the LowPower entry line from matching, and at + 1 moves the
  // search past the match just counted.
  for (size_t at = info.find("Inside UpnpSendAdvertisement \n"); at != std::string::npos;
       at = info.find("Inside UpnpSendAdvertisement \n", at + 1))
    ++entries;
  EXPECT_EQ(1u, entries);
  unlink((dir + "/YUpnpInfoFile.txt").c_str());
  unlink((dir + "/YUpnpErrFile.txt").c_str());
  rmdir(dir.c_str());
}

}  // namespace

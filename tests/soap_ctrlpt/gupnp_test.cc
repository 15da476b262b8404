// The control point's SOAP calls against a GUPnP 1.6 device: the light of
// gupnp_light.py, run with /usr/bin/python3 in the test's private network
// namespace.  Actions with and without a SOAP Header, their answers and the
// device's faults.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/private_network.h"
#include "common/test_programs.h"
#include "soap/soap_ctrlpt.h"
#include "upnp.h"
#include "ydom.h"

namespace {

using korvane_test::kPython;
using korvane_test::SourcePath;
constexpr char kSwitchPower[] = "urn:schemas-upnp-org:service:SwitchPower:1";

// The light's process: its standard input kept open (closing it ends the
// light), its output read for the "ready" line.
class Light {
 public:
  explicit Light(const std::string &dir) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
    const std::string script = SourcePath("tests/soap_ctrlpt/gupnp_light.py");
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      execl(kPython, kPython, script.c_str(), dir.c_str(), static_cast<char *>(nullptr));
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    to_ = in[1];
    from_ = out[0];
  }
  ~Light() {
    if (to_ >= 0) close(to_);  // the light ends when its input closes
    if (pid_ > 0) {
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      int status = 0;
      while (waitpid(pid_, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > end) {
          kill(pid_, SIGKILL);
          waitpid(pid_, &status, 0);
          break;
        }
        usleep(20 * 1000);
      }
    }
    if (from_ >= 0) close(from_);
  }
  Light(const Light &) = delete;
  Light &operator=(const Light &) = delete;

  // The control URL from the "ready" line; empty when it does not come
  // within a generous bound.
  std::string WaitReady() {
    std::string text;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < end && from_ >= 0) {
      const size_t eol = text.find('\n');
      if (eol != std::string::npos) {
        const std::string line = text.substr(0, eol);
        return line.rfind("ready ", 0) == 0 ? line.substr(6) : "";
      }
      pollfd p = {from_, POLLIN, 0};
      if (poll(&p, 1, 200) <= 0) continue;
      char chunk[512];
      const ssize_t n = read(from_, chunk, sizeof chunk);
      if (n <= 0) return "";
      text.append(chunk, static_cast<size_t>(n));
    }
    return "";
  }

 private:
  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
};

class GupnpDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string missing = korvane_test::PythonGupnpMissing(false);
    if (!missing.empty()) GTEST_SKIP() << missing;
    KORVANE_REQUIRE_PRIVATE_NETWORK();
    char templ[] = "/tmp/korvane-gupnp-light-XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    dir_ = templ;
    light_ = new Light(dir_);
    url_ = light_->WaitReady();
    ASSERT_FALSE(url_.empty()) << "the GUPnP light did not start";
  }
  void TearDown() override {
    delete light_;
    if (!dir_.empty()) {
      unlink((dir_ + "/light.xml").c_str());
      unlink((dir_ + "/SwitchPower1.xml").c_str());
      rmdir(dir_.c_str());
    }
  }

  // Sends action_text (with header_text as SOAP Header when not empty);
  // the result code, and the response's first element printed in *out.
  int Send(const std::string &action_text, std::string *out, const std::string &header_text = "") {
    YDOM_Document *action = nullptr;
    EXPECT_EQ(ydomParseBufferEx(action_text.c_str(), &action), YDOM_SUCCESS);
    YDOM_Document *header = nullptr;
    if (!header_text.empty()) {
      EXPECT_EQ(ydomParseBufferEx(header_text.c_str(), &header), YDOM_SUCCESS);
    }
    YDOM_Document *response = nullptr;
    const int rc =
        header != nullptr
            ? SoapSendActionEx(url_.c_str(), kSwitchPower, &header->n, &action->n, &response)
            : SoapSendAction(url_.c_str(), kSwitchPower, &action->n, &response);
    *out = "(no document)";
    if (response != nullptr) {
      DOMString printed = ydomNodetoString(ydomNode_getFirstChild(&response->n));
      out->clear();
      for (const char *c = printed; c != nullptr && *c != '\0'; ++c)
        if (*c != '\r' && *c != '\n') *out += *c;
      ydomFreeDOMString(printed);
    }
    ydomDocument_free(response);
    ydomDocument_free(header);
    ydomDocument_free(action);
    return rc;
  }

  static std::string Action(const std::string &name, const std::string &args = "") {
    return "<u:" + name + " xmlns:u=\"" + kSwitchPower + "\">" + args + "</u:" + name + ">";
  }

  std::string dir_;
  Light *light_ = nullptr;
  std::string url_;
};

TEST_F(GupnpDeviceTest, ActionsAndTheirAnswers) {
  std::string out;
  EXPECT_EQ(Send(Action("SetTarget", "<newTargetValue>1</newTargetValue>"), &out), UPNP_E_SUCCESS);
  EXPECT_EQ(out, std::string("<u:SetTargetResponse xmlns:u=\"") + kSwitchPower +
                     "\"></u:SetTargetResponse>");
  EXPECT_EQ(Send(Action("GetStatus"), &out), UPNP_E_SUCCESS);
  EXPECT_EQ(out, std::string("<u:GetStatusResponse xmlns:u=\"") + kSwitchPower +
                     "\"><ResultStatus>1</ResultStatus></u:GetStatusResponse>");
  EXPECT_EQ(Send(Action("SetTarget", "<newTargetValue>0</newTargetValue>"), &out), UPNP_E_SUCCESS);
  EXPECT_EQ(Send(Action("GetTarget"), &out), UPNP_E_SUCCESS);
  EXPECT_EQ(out, std::string("<u:GetTargetResponse xmlns:u=\"") + kSwitchPower +
                     "\"><RetTargetValue>0</RetTargetValue></u:GetTargetResponse>");
}

TEST_F(GupnpDeviceTest, ActionWithASoapHeader) {
  std::string out;
  EXPECT_EQ(Send(Action("SetTarget", "<newTargetValue>1</newTargetValue>"), &out,
                 "<t:Session xmlns:t=\"urn:example:session\">42</t:Session>"),
            UPNP_E_SUCCESS);
  EXPECT_EQ(
      Send(Action("GetStatus"), &out, "<t:Session xmlns:t=\"urn:example:session\">42</t:Session>"),
      UPNP_E_SUCCESS);
  EXPECT_NE(out.find("<ResultStatus>1</ResultStatus>"), std::string::npos) << out;
}

TEST_F(GupnpDeviceTest, FaultsArriveAsTheirCodes) {
  std::string out;
  EXPECT_EQ(Send(Action("SetTarget", "<newTargetValue>7</newTargetValue>"), &out), 402);
  EXPECT_EQ(out, "(no document)");
  EXPECT_EQ(Send(Action("Explode"), &out), 501);
  EXPECT_EQ(out, "(no document)");
  // An action the service does not list: GUPnP's own fault.
  EXPECT_EQ(Send(Action("Fly"), &out), 401);
  EXPECT_EQ(out, "(no document)");
}

}  // namespace

// Rygel (Debian's rygel with rygel-playbin) in the test's private network
// namespace, driven by the korvane tool: its MediaServer is browsed and
// tells of a file added to its media folder with a ContentDirectory event;
// its MediaRenderer plays that file from the MediaServer on
// SetAVTransportURI and Play, and stops, and its LastChange events carry
// the transport states in that order.  Rygel runs headless, without D-Bus,
// from a configuration of the test's own on port 8300 of lo.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/child_process.h"
#include "common/peer_host.h"
#include "common/private_network.h"
#include "common/test_programs.h"
#include "real_peers.h"
#include "api/upnpapi.h"
#include "upnp.h"
#include "ydom.h"

namespace {

using korvane_test::ChildProcess;
using korvane_test::RunShell;
using real_peers::Field;
using real_peers::Korvane;
using real_peers::KorvaneArgs;

constexpr char kRygel[] = "/usr/bin/rygel";
constexpr char kPlaybinPlugin[] = "/usr/lib/x86_64-linux-gnu/rygel-2.8/plugins/playbin.plugin";
constexpr char kServerType[] = "urn:schemas-upnp-org:device:MediaServer:3";
constexpr char kRendererType[] = "urn:schemas-upnp-org:device:MediaRenderer:2";

// A WAV file of silence: seconds of 8 kHz mono 16-bit samples.
std::string Wav(int seconds) {
  const uint32_t data = static_cast<uint32_t>(seconds) * 8000 * 2;
  std::string w;
  auto u32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) w += static_cast<char>((v >> (8 * i)) & 0xff);
  };
  auto u16 = [&](uint16_t v) {
    w += static_cast<char>(v & 0xff);
    w += static_cast<char>(v >> 8);
  };
  w += "RIFF";
  u32(36 + data);
  w += "WAVEfmt ";
  u32(16);
  u16(1);     // PCM
  u16(1);     // mono
  u32(8000);  // sample rate
  u32(16000);
  u16(2);
  u16(16);
  w += "data";
  u32(data);
  w += std::string(data, '\0');
  return w;
}

// The JSON text of a Browse answer keeps the DIDL-Lite's quotes escaped.
std::string AttributeAfter(const std::string &text, const std::string &tag,
                           const std::string &name) {
  const size_t at = text.find("<" + tag + " ");
  if (at == std::string::npos) return "";
  const std::string key = name + "=\\\"";
  const size_t start = text.find(key, at);
  if (start == std::string::npos) return "";
  const size_t end = text.find("\\\"", start + key.size());
  return end == std::string::npos ? "" : text.substr(start + key.size(), end - start - key.size());
}

// The first http URL of a res element of an item in a Browse answer.
std::string ItemResource(const std::string &text) {
  const size_t item = text.find("<item ");
  if (item == std::string::npos) return "";
  const size_t start = text.find(">http://", item);
  if (start == std::string::npos) return "";
  const size_t end = text.find("</res>", start);
  return end == std::string::npos ? "" : text.substr(start + 1, end - start - 1);
}

// Rygel with a MediaExport folder and the Playbin renderer, on lo.
class Rygel {
 public:
  // Makes the directories Rygel uses in dir (media() among them).
  explicit Rygel(const real_peers::ScratchDir &dir) : dir_(dir) {
    for (const char *sub : {"/media", "/config", "/cache", "/home", "/log"})
      mkdir((dir_.path() + sub).c_str(), 0700);
  }
  ~Rygel() { Stop(); }

  std::string media() const { return dir_.path() + "/media"; }

  // Starts it and finds both devices; false, with the reason in *why.
  bool Start(std::string *why) {
    dir_.Write("config/rygel.conf",
               "[general]\nipv6=false\nenable-transcoding=false\ninterface=lo\nport=8300\n"
               "log-level=*:3\nupnp-enabled=true\nallow-upload=false\nallow-deletion=false\n"
               "acl-fallback-policy=true\n"
               "[Tracker]\nenabled=false\n[Tracker3]\nenabled=false\n[LMS]\nenabled=false\n"
               "[External]\nenabled=false\n[MPRIS]\nenabled=false\n[GstLaunch]\nenabled=false\n"
               "[MediaExport]\nenabled=true\ntitle=Korvane test media\nuris=" +
                   media() +
                   "\nextract-metadata=true\nmonitor-changes=true\nmonitor-grace-timeout=1\n"
                   "virtual-folders=false\n"
                   "[Playbin]\nenabled=true\ntitle=Korvane test renderer\n");
    const std::string &d = dir_.path();
    if (!process_.Start({"/usr/bin/env", "-i", "PATH=/usr/bin:/bin", "HOME=" + d + "/home",
                         "XDG_CACHE_HOME=" + d + "/cache", "XDG_CONFIG_HOME=" + d + "/config",
                         "XDG_DATA_HOME=" + d + "/home", kRygel},
                        "", d + "/rygel-output.txt")) {
      *why = process_.error();
      return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline && (server_.empty() || renderer_.empty())) {
      // One search finds both: one JSON line per root device.
      int status = -1;
      const std::string found = Korvane(logs(), {"search"}, &status);
      size_t start = 0;
      while (start < found.size()) {
        size_t end = found.find('\n', start);
        if (end == std::string::npos) end = found.size();
        const std::string line = found.substr(start, end - start);
        start = end + 1;
        const std::string type = Field(line, "device_type");
        if (type == kServerType) server_ = Field(line, "location");
        if (type == kRendererType) renderer_ = Field(line, "location");
      }
    }
    if (server_.empty() || renderer_.empty()) {
      *why = "Rygel's devices were not found: " + korvane_test::ReadFile(d + "/rygel-output.txt");
      return false;
    }
    return true;
  }
  void Stop() {
    if (process_.running()) process_.Stop();
  }

  const std::string &server() const { return server_; }
  // What Rygel printed so far.
  std::string output() const { return korvane_test::ReadFile(dir_.path() + "/rygel-output.txt"); }
  const std::string &renderer() const { return renderer_; }
  std::string logs() const { return dir_.path() + "/log"; }

  // A Browse of the direct children of object id: the JSON line.
  std::string Browse(const std::string &id) const {
    int status = -1;
    return Korvane(logs(),
                   {"call", server_, "ContentDirectory", "Browse", "ObjectID=" + id,
                    "BrowseFlag=BrowseDirectChildren", "Filter=*", "StartingIndex=0",
                    "RequestedCount=50", "SortCriteria="},
                   &status);
  }
  // Browses id until pick finds what it looks for in the answer (generous
  // bound: the media folder is scanned in the background); its result.
  template <typename Pick>
  std::string BrowseUntil(const std::string &id, Pick pick) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      const std::string found = pick(Browse(id));
      if (!found.empty()) return found;
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    return "";
  }
  // The id of the container of the media folder.
  std::string MediaContainer() const {
    return BrowseUntil("Filesystem", [](const std::string &answer) {
      return AttributeAfter(answer, "container", "id");
    });
  }

 private:
  const real_peers::ScratchDir &dir_;
  ChildProcess process_;
  std::string server_;
  std::string renderer_;
};

std::string RygelMissing() {
  if (access(kRygel, X_OK) != 0) return std::string(kRygel) + " is not installed";
  if (access(real_peers::KorvaneProgram().c_str(), X_OK) != 0)
    return real_peers::KorvaneProgram() + " is not built";
  return "";
}

TEST(Rygel, MediaServerBrowseAndTheEventOfAnAddedFile) {
  const std::string missing = RygelMissing();
  if (!missing.empty()) GTEST_SKIP() << missing;
  KORVANE_REQUIRE_PRIVATE_NETWORK();
  real_peers::ScratchDir dir;
  ASSERT_FALSE(dir.path().empty());
  Rygel rygel(dir);
  std::string why;
  ASSERT_TRUE(rygel.Start(&why)) << why;

  // The root holds the file system container, which holds the media folder.
  const std::string root = rygel.Browse("0");
  EXPECT_NE(std::string::npos, root.find("\"action\":\"Browse\"")) << root;
  EXPECT_NE(std::string::npos, root.find("Filesystem")) << root;
  const std::string folder = rygel.MediaContainer();
  ASSERT_FALSE(folder.empty()) << rygel.Browse("Filesystem");

  ChildProcess watch;
  ASSERT_TRUE(watch.Start(
      KorvaneArgs(rygel.logs(), {"watch", rygel.server(), "ContentDirectory", "--duration", "60"})))
      << watch.error();
  std::string line;
  ASSERT_TRUE(watch.WaitForPrefix("{\"kind\":\"event\"", &line)) << watch.transcript();
  EXPECT_NE("<absent>", Field(line, "SystemUpdateID")) << line;

  dir.Write("media/added.wav", Wav(1));
  // The next events tell of the change: the folder's container among the
  // ContainerUpdateIDs, and a new SystemUpdateID.
  bool containerEvent = false;
  bool systemEvent = false;
  while (!(containerEvent && systemEvent) && watch.WaitForPrefix("{\"kind\":\"event\"", &line)) {
    if (Field(line, "ContainerUpdateIDs").find(folder) != std::string::npos) containerEvent = true;
    if (Field(line, "SystemUpdateID") != "<absent>") systemEvent = true;
  }
  EXPECT_TRUE(containerEvent) << watch.transcript();
  EXPECT_TRUE(systemEvent) << watch.transcript();
  watch.Stop();

  const std::string item = rygel.BrowseUntil(folder, [](const std::string &answer) {
    return answer.find("<dc:title>added") != std::string::npos ? answer : "";
  });
  EXPECT_NE(std::string::npos, ItemResource(item).find(".wav")) << rygel.Browse(folder) << "\n"
                                                                << rygel.output();
}

TEST(Rygel, MediaRendererPlaysAndStopsWithItsTransportStates) {
  const std::string missing = RygelMissing();
  if (!missing.empty()) GTEST_SKIP() << missing;
  if (access(kPlaybinPlugin, R_OK) != 0)
    GTEST_SKIP() << kPlaybinPlugin << " is not installed (Debian package rygel-playbin)";
  KORVANE_REQUIRE_PRIVATE_NETWORK();
  real_peers::ScratchDir dir;
  ASSERT_FALSE(dir.path().empty());
  Rygel rygel(dir);
  // Long enough to be playing when it is stopped.
  dir.Write("media/track.wav", Wav(60));
  std::string why;
  ASSERT_TRUE(rygel.Start(&why)) << why;
  const std::string folder = rygel.MediaContainer();
  ASSERT_FALSE(folder.empty()) << rygel.Browse("Filesystem");
  const std::string url = rygel.BrowseUntil(folder, ItemResource);
  ASSERT_NE(std::string::npos, url.find(".wav")) << rygel.Browse(folder) << "\n" << rygel.output();

  ChildProcess watch;
  ASSERT_TRUE(watch.Start(
      KorvaneArgs(rygel.logs(), {"watch", rygel.renderer(), "AVTransport", "--duration", "60"})))
      << watch.error();
  std::string line;
  ASSERT_TRUE(watch.WaitForPrefix("{\"kind\":\"event\"", &line)) << watch.transcript();

  int status = -1;
  std::string out = Korvane(rygel.logs(),
                            {"call", rygel.renderer(), "AVTransport", "SetAVTransportURI",
                             "InstanceID=0", "CurrentURI=" + url, "CurrentURIMetaData="},
                            &status);
  EXPECT_EQ(0, status) << out;
  out = Korvane(rygel.logs(),
                {"call", rygel.renderer(), "AVTransport", "Play", "InstanceID=0", "Speed=1"},
                &status);
  EXPECT_EQ(0, status) << out;
  // The states in the LastChange events, in order, until PLAYING.
  auto NextState = [&](std::string *state) {
    while (watch.WaitForPrefix("{\"kind\":\"event\"", &line)) {
      const std::string key = "TransportState val=\\\"";
      const size_t at = line.find(key);
      if (at == std::string::npos) continue;
      const size_t end = line.find("\\\"", at + key.size());
      *state = line.substr(at + key.size(), end - at - key.size());
      return true;
    }
    return false;
  };
  std::vector<std::string> states;
  std::string state;
  while (state != "PLAYING" && NextState(&state)) states.push_back(state);
  ASSERT_EQ("PLAYING", state) << watch.transcript();
  out = Korvane(rygel.logs(),
                {"call", rygel.renderer(), "AVTransport", "GetTransportInfo", "InstanceID=0"},
                &status);
  EXPECT_EQ("PLAYING", Field(out, "CurrentTransportState")) << out;

  out = Korvane(rygel.logs(), {"call", rygel.renderer(), "AVTransport", "Stop", "InstanceID=0"},
                &status);
  EXPECT_EQ(0, status) << out;
  ASSERT_TRUE(NextState(&state)) << watch.transcript();
  states.push_back(state);
  EXPECT_EQ("STOPPED", state) << watch.transcript();
  // Nothing but the way to PLAYING before it (TRANSITIONING or STOPPED
  // from SetAVTransportURI, as the renderer pleases).
  for (size_t i = 0; i + 2 < states.size(); ++i) {
    EXPECT_TRUE(states[i] == "NO_MEDIA_PRESENT" || states[i] == "STOPPED" ||
                states[i] == "TRANSITIONING")
        << states[i];
  }
  watch.Stop();
}

// The text of the first element name in doc, or "".
std::string FirstText(YDOM_Document *doc, const char *name) {
  YDOM_NodeList *list = ydomDocument_getElementsByTagName(doc, name);
  const char *v = ydomNode_getNodeValue(ydomNode_getFirstChild(ydomNodeList_item(list, 0)));
  ydomNodeList_free(list);
  return v != nullptr ? v : "";
}

TEST(Rygel, RendererServiceDescriptionNeedsALargerContentLimit) {
  // Real documents are longer than the default limit: the AVTransport
  // service description of Rygel's renderer cannot be read on the
  // defaults, and is read once the application raises the limit.
  const std::string missing = RygelMissing();
  if (!missing.empty()) GTEST_SKIP() << missing;
  if (access(kPlaybinPlugin, R_OK) != 0)
    GTEST_SKIP() << kPlaybinPlugin << " is not installed (Debian package rygel-playbin)";
  KORVANE_REQUIRE_PRIVATE_NETWORK();
  real_peers::ScratchDir dir;
  ASSERT_FALSE(dir.path().empty());
  Rygel rygel(dir);
  std::string why;
  ASSERT_TRUE(rygel.Start(&why)) << why;

  ASSERT_EQ(MaxContentLength, static_cast<size_t>(DEFAULT_MAX_CONTENT_LENGTH));
  YDOM_Document *description = nullptr;
  ASSERT_EQ(UPNP_E_SUCCESS, UpnpDownloadXmlDoc(rygel.renderer().c_str(), &description));
  // The first service of the renderer's list whose type is AVTransport.
  std::string scpd;
  YDOM_NodeList *services = ydomDocument_getElementsByTagName(description, "service");
  for (unsigned long i = 0; i < ydomNodeList_length(services) && scpd.empty(); ++i) {
    YDOM_Node *service = ydomNodeList_item(services, i);
    std::string type, url;
    for (YDOM_Node *c = ydomNode_getFirstChild(service); c != nullptr;
         c = ydomNode_getNextSibling(c)) {
      const char *name = ydomNode_getNodeName(c);
      const char *text = ydomNode_getNodeValue(ydomNode_getFirstChild(c));
      if (name == nullptr || text == nullptr) continue;
      if (std::string(name) == "serviceType") type = text;
      if (std::string(name) == "SCPDURL") url = text;
    }
    if (type.find(":service:AVTransport:") != std::string::npos) scpd = url;
  }
  ydomNodeList_free(services);
  ydomDocument_free(description);
  ASSERT_FALSE(scpd.empty());
  char *absolute = nullptr;
  ASSERT_EQ(UPNP_E_SUCCESS, UpnpResolveURL2(rygel.renderer().c_str(), scpd.c_str(), &absolute));
  const std::string url = absolute;
  std::free(absolute);

  YDOM_Document *doc = nullptr;
  EXPECT_EQ(UPNP_E_OUTOF_BOUNDS, UpnpDownloadXmlDoc(url.c_str(), &doc)) << url;
  EXPECT_EQ(nullptr, doc);
  const size_t saved = MaxContentLength;
  MaxContentLength = 1024 * 1024;
  ASSERT_EQ(UPNP_E_SUCCESS, UpnpDownloadXmlDoc(url.c_str(), &doc)) << url;
  MaxContentLength = saved;
  EXPECT_EQ("1", FirstText(doc, "major"));
  YDOM_NodeList *actions = ydomDocument_getElementsByTagName(doc, "action");
  EXPECT_LT(10ul, ydomNodeList_length(actions));
  ydomNodeList_free(actions);
  ydomDocument_free(doc);
}

}  // namespace

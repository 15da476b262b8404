// The control point's SOAP calls against a real media server: MiniDLNA
// (Debian's minidlnad) serving a music folder the test writes, run in the
// test's private network namespace on lo.  Browse answers far above the
// library's server content-length limit are read whole and their DIDL-Lite
// parsed; ConnectionManager answers GetProtocolInfo and QueryStateVariable.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/private_network.h"
#include "soap/soap_ctrlpt.h"
#include "upnp.h"
#include "ydom.h"

namespace {

// Tests SOAP calls end to end against a daemon started anew for each test. SetUp writes the media
// folder and configuration, forks the server and blocks in WaitForMusic until a Browse reports the
// full folder; TearDown stops the process and then deletes its directory. Call sends an action
// given as text, and Browse builds on it and parses the DIDL-Lite, which arrives as text inside
// the Result argument and so needs a second parse. WaitForMusic leaves the folder's id in
// music_id_ for the test bodies.
constexpr char kMiniDlna[] = "/usr/sbin/minidlnad";
constexpr char kContentDirectory[] = "urn:schemas-upnp-org:service:ContentDirectory:1";
constexpr char kConnectionManager[] = "urn:schemas-upnp-org:service:ConnectionManager:1";
constexpr char kBase[] = "http://127.0.0.1:8200";
// Enough tracks for a Browse answer of some hundred KB.
constexpr int kTracks = 800;

// A short mono WAV file of silence.
void WriteWav(const std::string &path) {
  const uint32_t samples = 800;
  const uint32_t data = samples * 2;
  std::string bytes = "RIFF";
  // RIFF stores numbers lowest byte first, and shifting gives that order on any host: 8000, or
  // 0x1f40, becomes 40 1f 00 00.
  auto u32 = [&bytes](uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes += static_cast<char>((v >> (8 * i)) & 0xff);
  };
  auto u16 = [&bytes](uint16_t v) {
    bytes += static_cast<char>(v & 0xff);
    bytes += static_cast<char>(v >> 8);
  };
  // The RIFF size counts what follows this field: 4 bytes for WAVE, 24 for the fmt chunk, 8 for
  // the data chunk's header and 1600 of samples, together 1636.
  u32(36 + data);
  bytes += "WAVEfmt ";
  u32(16);
  u16(1);      // PCM
  u16(1);      // mono
  u32(8000);   // sample rate
  u32(16000);  // byte rate
  u16(2);      // block align
  u16(16);     // bits per sample
  bytes += "data";
  u32(data);
  bytes.append(data, '\0');
  std::ofstream(path, std::ios::binary) << bytes;
}

// Serves as both file name and expected title, since the files carry no tags. The padding gives
// track000 to track799, all different, which the comparison of title sets relies on.
std::string TrackTitle(int i) {
  char name[32];
  snprintf(name, sizeof name, "track%03d", i);
  return name;
}

// The text of the first child of parent named name (any prefix), or "".
std::string ChildText(YDOM_Node *parent, const char *name) {
  for (YDOM_Node *c = ydomNode_getFirstChild(parent); c != nullptr;
       c = ydomNode_getNextSibling(c)) {
    const char *n = ydomNode_getNodeName(c);
    const char *colon = n != nullptr ? strchr(n, ':') : nullptr;
    const char *local = colon != nullptr ? colon + 1 : n;
    if (local != nullptr && strcmp(local, name) == 0) {
      // The text is a child node of the element. A null value turns into an empty string, so a
      // caller cannot tell an empty element from an absent one.
      const char *v = ydomNode_getNodeValue(ydomNode_getFirstChild(c));
      return v != nullptr ? v : "";
    }
  }
  return "";
}

// An argument of the response document: a child of its response element.
std::string Argument(YDOM_Document *response, const char *name) {
  return ChildText(ydomNode_getFirstChild(&response->n), name);
}

// A parsed DIDL-Lite result.
struct Didl {
  // Owned here and freed by the destructor, so nodes from root and All are valid only while this
  // object lives; it is passed by pointer, as a copy would free the same document again.
  YDOM_Document *doc = nullptr;
  ~Didl() { ydomDocument_free(doc); }
  YDOM_Node *root() { return ydomNode_getFirstChild(&doc->n); }
  // The children of DIDL-Lite called element ("item" or "container").
  std::vector<YDOM_Node *> All(const char *element) {
    std::vector<YDOM_Node *> out;
    for (YDOM_Node *c = ydomNode_getFirstChild(root()); c != nullptr;
         c = ydomNode_getNextSibling(c))
      if (strcmp(ydomNode_getNodeName(c), element) == 0) out.push_back(c);
    return out;
  }
};

class MiniDlnaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip leaves SetUp at once but TearDown still runs; it finds dir_ empty and pid_ at -1 and
    // does nothing.
    if (access(kMiniDlna, X_OK) != 0) GTEST_SKIP() << kMiniDlna << " is not installed";
    KORVANE_REQUIRE_PRIVATE_NETWORK();
    char templ[] = "/tmp/korvane-minidlna-XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    dir_ = templ;
    ASSERT_EQ(mkdir((dir_ + "/media").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir_ + "/media/Music").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir_ + "/db").c_str(), 0755), 0);
    // The tracks must exist before the server starts: with inotify=no it does not watch the folder
    // for later files.
    for (int i = 0; i < kTracks; ++i) WriteWav(dir_ + "/media/Music/" + TrackTitle(i) + ".wav");
    std::ofstream(dir_ + "/minidlna.conf")
        << "media_dir=" << dir_ << "/media\nnetwork_interface=lo\nport=8200\n"
        << "db_dir=" << dir_ << "/db\nlog_dir=" << dir_ << "/db\n"
        << "friendly_name=Korvane test media\ninotify=no\n";
    const std::string conf = dir_ + "/minidlna.conf";
    const std::string pidfile = dir_ + "/minidlna.pid";
    const std::string log = dir_ + "/minidlna.out";
    pid_ = fork();
    if (pid_ == 0) {
      int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd >= 0) {
        dup2(fd, 1);
        dup2(fd, 2);
      }
      // With -d the server does not turn itself into a daemon, so pid_ stays the process that
      // TearDown signals and waits for.
      execl(kMiniDlna, kMiniDlna, "-f", conf.c_str(), "-d", "-P", pidfile.c_str(),
            static_cast<char *>(nullptr));
      // Reached only when execl fails. _exit keeps the child from flushing buffers and running
      // exit handlers copied from the test process.
      _exit(127);
    }
    ASSERT_GT(pid_, 0);
    ASSERT_TRUE(WaitForMusic()) << "MiniDLNA did not list " << kTracks << " tracks";
  }

  void TearDown() override {
    // kill with -1 would signal every process the user may signal, so a fork that failed or was
    // not reached must not get here.
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      // waitpid returns 0 while the server still runs. After 20 seconds SIGKILL ends it, and the
      // blocking waitpid then reaps it, so no server outlives its test.
      while (waitpid(pid_, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > end) {
          kill(pid_, SIGKILL);
          waitpid(pid_, &status, 0);
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    }
    // Comes after the server has ended, because its database and logs lie in this directory.
    if (!dir_.empty()) {
      const std::string rm = "rm -rf '" + dir_ + "'";
      if (std::system(rm.c_str()) != 0) ADD_FAILURE() << "could not remove " << dir_;
    }
  }

  // Invokes action (a text) of service at control path; the result code and
  // the response document in *response (the caller frees it).
  static int Call(const std::string &path, const char *service, const std::string &action,
                  YDOM_Document **response) {
    YDOM_Document *doc = nullptr;
    EXPECT_EQ(ydomParseBufferEx(action.c_str(), &doc), YDOM_SUCCESS) << action;
    const std::string url = std::string(kBase) + path;
    const int rc = SoapSendAction(url.c_str(), service, &doc->n, response);
    ydomDocument_free(doc);
    return rc;
  }

  static std::string BrowseAction(const std::string &id, const char *flag) {
    // A RequestedCount of 0 asks for all matches, so no paging is needed. id is inserted as it
    // stands and must hold no markup.
    return std::string("<u:Browse xmlns:u=\"") + kContentDirectory + "\"><ObjectID>" + id +
           "</ObjectID><BrowseFlag>" + flag +
           "</BrowseFlag><Filter>*</Filter><StartingIndex>0</StartingIndex>"
           "<RequestedCount>0</RequestedCount><SortCriteria></SortCriteria></u:Browse>";
  }

  // Browses id; the result code, the response's NumberReturned and its
  // parsed DIDL-Lite.
  static int Browse(const std::string &id, const char *flag, int *returned, Didl *didl) {
    YDOM_Document *response = nullptr;
    const int rc = Call("/ctl/ContentDir", kContentDirectory, BrowseAction(id, flag), &response);
    // A fault such as 701 is passed on unchanged, with *returned and *didl left as they were.
    if (rc != UPNP_E_SUCCESS) return rc;
    *returned = atoi(Argument(response, "NumberReturned").c_str());
    // Copied out before the response is freed. Reading it has already undone the escaping, so the
    // string is a document of its own.
    const std::string result = Argument(response, "Result");
    ydomDocument_free(response);
    EXPECT_EQ(ydomParseBufferEx(result.c_str(), &didl->doc), YDOM_SUCCESS) << result.substr(0, 200);
    // Success thus implies a document in *didl, which lets callers use All without a check.
    return didl->doc != nullptr ? rc : UPNP_E_BAD_RESPONSE;
  }

  // Waits until the server answers and its scan has listed every track
  // under the folder "Music" of "Browse Folders"; notes the folder's id.
  bool WaitForMusic() {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < end) {
      // Errors are expected while the server is starting and simply lead to another round. The id,
      // once found, is kept, so later rounds only count tracks.
      if (music_id_.empty()) {
        int returned = 0;
        Didl folders;
        if (Browse("64", "BrowseDirectChildren", &returned, &folders) == UPNP_E_SUCCESS) {
          for (YDOM_Node *c : folders.All("container"))
            if (ChildText(c, "title") == "Music")
              music_id_ = ydomElement_getAttribute(reinterpret_cast<YDOM_Element *>(c), "id");
        }
      }
      // Not an else branch: the round that finds the folder counts its tracks right away. A count
      // below 800 is taken as a scan still going on.
      if (!music_id_.empty()) {
        int returned = 0;
        Didl tracks;
        if (Browse(music_id_, "BrowseDirectChildren", &returned, &tracks) == UPNP_E_SUCCESS &&
            returned == kTracks)
          return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }

  std::string dir_;
  pid_t pid_ = -1;
  std::string music_id_;
};

TEST_F(MiniDlnaTest, BrowseDirectChildrenOfALargeFolder) {
  YDOM_Document *response = nullptr;
  ASSERT_EQ(Call("/ctl/ContentDir", kContentDirectory,
                 BrowseAction(music_id_, "BrowseDirectChildren"), &response),
            UPNP_E_SUCCESS);
  ASSERT_NE(response, nullptr);
  // Far above the library's server limit of 16000 bytes.
  const std::string result = Argument(response, "Result");
  EXPECT_GT(result.size(), 200u * 1024u);
  EXPECT_EQ(Argument(response, "NumberReturned"), std::to_string(kTracks));
  EXPECT_EQ(Argument(response, "TotalMatches"), std::to_string(kTracks));
  ydomDocument_free(response);

  Didl didl;
  ASSERT_EQ(ydomParseBufferEx(result.c_str(), &didl.doc), YDOM_SUCCESS);
  EXPECT_STREQ(ydomNode_getNodeName(didl.root()), "DIDL-Lite");
  std::set<std::string> titles;
  for (YDOM_Node *item : didl.All("item")) {
    titles.insert(ChildText(item, "title"));
    EXPECT_EQ(ChildText(item, "class"), "object.item.audioItem.musicTrack");
    YDOM_Node *res = nullptr;
    for (YDOM_Node *c = ydomNode_getFirstChild(item); c != nullptr; c = ydomNode_getNextSibling(c))
      if (strcmp(ydomNode_getNodeName(c), "res") == 0) res = c;
    ASSERT_NE(res, nullptr);
    const char *protocol =
        ydomElement_getAttribute(reinterpret_cast<YDOM_Element *>(res), "protocolInfo");
    ASSERT_NE(protocol, nullptr);
    EXPECT_EQ(std::string(protocol).rfind("http-get:*:audio/", 0), 0u) << protocol;
    const char *url = ydomNode_getNodeValue(ydomNode_getFirstChild(res));
    ASSERT_NE(url, nullptr);
    EXPECT_EQ(std::string(url).rfind("http://127.0.0.1:8200/", 0), 0u) << url;
  }
  std::set<std::string> expected;
  for (int i = 0; i < kTracks; ++i) expected.insert(TrackTitle(i));
  // A set ignores the order the server chose, and equality fails on a missing title as well as on
  // an unexpected one.
  EXPECT_EQ(titles, expected);
}

TEST_F(MiniDlnaTest, BrowseMetadataOfTheFolder) {
  int returned = 0;
  Didl didl;
  ASSERT_EQ(Browse(music_id_, "BrowseMetadata", &returned, &didl), UPNP_E_SUCCESS);
  EXPECT_EQ(returned, 1);
  const std::vector<YDOM_Node *> containers = didl.All("container");
  ASSERT_EQ(containers.size(), 1u);
  auto *folder = reinterpret_cast<YDOM_Element *>(containers[0]);
  EXPECT_STREQ(ydomElement_getAttribute(folder, "id"), music_id_.c_str());
  EXPECT_STREQ(ydomElement_getAttribute(folder, "childCount"), std::to_string(kTracks).c_str());
  EXPECT_EQ(ChildText(containers[0], "title"), "Music");
  EXPECT_TRUE(didl.All("item").empty());

  // An object that does not exist: the server's fault code.
  Didl none;
  // 701 is ContentDirectory's code for no such object. A second Didl is used because didl still
  // owns the folder's document.
  EXPECT_EQ(Browse("no-such-object", "BrowseMetadata", &returned, &none), 701);
}

TEST_F(MiniDlnaTest, ConnectionManager) {
  YDOM_Document *response = nullptr;
  ASSERT_EQ(
      Call("/ctl/ConnectionMgr", kConnectionManager,
           std::string("<u:GetProtocolInfo xmlns:u=\"") + kConnectionManager + "\"/>", &response),
      UPNP_E_SUCCESS);
  ASSERT_NE(response, nullptr);
  const std::string source = Argument(response, "Source");
  EXPECT_NE(source.find("http-get:*:audio/"), std::string::npos) << source.substr(0, 200);
  ydomDocument_free(response);

  // MiniDLNA answers the state variable query for ConnectionStatus, and
  // faults other names with 404.
  const std::string url = std::string(kBase) + "/ctl/ConnectionMgr";
  DOMString value = nullptr;
  EXPECT_EQ(SoapGetServiceVarStatus(url.c_str(), "ConnectionStatus", &value), UPNP_E_SUCCESS);
  ASSERT_NE(value, nullptr);
  EXPECT_STREQ(value, "Connected");
  ydomFreeDOMString(value);
  // Cleared after the free, so that the null check at the end tells something about the failing
  // call and not about a stale pointer.
  value = nullptr;
  EXPECT_EQ(SoapGetServiceVarStatus(url.c_str(), "SourceProtocolInfo", &value), 404);
  EXPECT_EQ(value, nullptr);
}

}  // namespace

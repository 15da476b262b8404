// SSDP reception inside a private network namespace: datagrams multicast to
// 239.255.255.250:1900 on loopback and unicast to the request socket are
// read by the mini server's loop, checked on the receive pool and handed to
// the search or control point side; GSSDP serves as a real peer.
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/private_network.h"
#include "genlib/net/sock.h"
#include "miniserver/server_harness.h"
#include "ssdp/ssdp_server.h"
#include "ssdp/ssdp_target.h"
#include "upnp.h"

// Handed to posix_spawn so that the peer script inherits this process's environment.
extern char **environ;

namespace {

using korvane_test::Exchange;
using korvane_test::WaitFor;

// What reached a handler.
struct Seen {
  // 1 when the datagram went to the search side, 0 for the control point side.
  int to_search;
  int is_request;
  int method;
  std::string target;  // ST, else NT
  std::string usn;
  std::string user_agent;  // USER-AGENT or SERVER
  std::string source;      // dotted sender address
};

// Guards g_seen, which Record appends to from the library's threads while the test thread reads
// it.
std::mutex g_seen_mutex;
std::vector<Seen> g_seen;
// How long Record sleeps for each datagram; atomic because a test changes it while handlers run.
std::atomic<int> g_observer_delay_ms{0};

// Gives an empty string for an absent header, so callers cannot tell absent from empty. The value
// is copied by its length, with no reliance on a terminator.
std::string HeaderText(HttpMessage *message, int id) {
  MemSpan value;
  if (HttpFindHeader(message, id, &value) == nullptr) return std::string();
  return std::string(value.buf, value.length);
}

// The dispatch observer: flattens a message into a Seen made of copies, so nothing in g_seen
// points into the message after the call returns.
void Record(int to_search, HttpMessage *message, const sockaddr_storage *source, void *) {
  Seen seen;
  seen.to_search = to_search;
  seen.is_request = message->is_request;
  seen.method = message->method;
  seen.target = HeaderText(message, HEADER_ST);
  if (seen.target.empty()) seen.target = HeaderText(message, HEADER_NT);
  seen.usn = HeaderText(message, HEADER_USN);
  // Searches name their sender in USER-AGENT, announcements and replies in SERVER. Joining the two
  // lets a test look in one field whichever kind arrived.
  seen.user_agent = HeaderText(message, HEADER_USER_AGENT) + HeaderText(message, HEADER_SERVER);
  char host[INET_ADDRSTRLEN] = "";
  if (source->ss_family == AF_INET)
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in *>(source)->sin_addr, host, sizeof host);
  seen.source = host;
  // The sleep comes before the lock, so slow handlers neither queue up behind one another on the
  // mutex nor block SeenSoFar.
  if (const int delay = g_observer_delay_ms.load())
    std::this_thread::sleep_for(std::chrono::milliseconds(delay));
  std::lock_guard<std::mutex> lock(g_seen_mutex);
  g_seen.push_back(seen);
}

// Returns a copy, so a test can walk it while handlers go on appending.
std::vector<Seen> SeenSoFar() {
  std::lock_guard<std::mutex> lock(g_seen_mutex);
  return g_seen;
}

// A datagram socket that multicasts on loopback.
class Sender {
 public:
  Sender() {
    sock_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    struct in_addr loopback;
    loopback.s_addr = htonl(INADDR_LOOPBACK);
    // Names the loopback interface for outgoing multicast; otherwise the routing table would
    // choose, and may have no route for the group.
    setsockopt(sock_, IPPROTO_IP, IP_MULTICAST_IF, &loopback, sizeof loopback);
  }
  ~Sender() { close(sock_); }

  // Sends text to 239.255.255.250:1900.
  bool Multicast(const std::string &text) const {
    return SendTo(sock_, "239.255.255.250", 1900, text);
  }

  // Static and given its socket, so a test can also send from the library's own request socket.
  // True means the whole text was accepted for sending, not that anyone received it.
  static bool SendTo(int sock, const char *address, uint16_t port, const std::string &text) {
    struct sockaddr_in to;
    memset(&to, 0, sizeof to);
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    inet_pton(AF_INET, address, &to.sin_addr);
    return sendto(sock, text.data(), text.size(), 0, reinterpret_cast<sockaddr *>(&to),
                  sizeof to) == static_cast<ssize_t>(text.size());
  }

 private:
  int sock_;
};

// Runs a fresh mini server for each test, with Record observing what it dispatches. A test takes
// the handled count, sends, waits with WaitHandled and then inspects SeenSoFar.
class SsdpReceptionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    KORVANE_REQUIRE_PRIVATE_NETWORK();
    korvane_test::CreateServerPools();
    // TearDown runs even when SetUp skips or fails early, and this flag tells it whether there are
    // pools to destroy.
    pools_ = true;
    {
      std::lock_guard<std::mutex> lock(g_seen_mutex);
      // The list is global and outlives a test, so results of the previous one must go before the
      // server starts.
      g_seen.clear();
    }
    g_observer_delay_ms.store(0);
    // Installed before the server starts, so that no early datagram goes unrecorded.
    SsdpSetDispatchObserver(Record, nullptr);
    uint16_t v6 = 0;
    port_ = 0;
    ASSERT_EQ(UPNP_E_SUCCESS, MiniServerStart(&port_, &v6));
    ASSERT_GE(SsdpRequestSocketV4.load(), 0);
  }

  void TearDown() override {
    // The server stops first, while the observer and the pools it works with still exist.
    MiniServerStop();
    SsdpSetDispatchObserver(nullptr, nullptr);
    if (pools_) korvane_test::DestroyServerPools();
    EXPECT_EQ(-1, SsdpRequestSocketV4.load());
  }

  // Waits until count more datagrams have been handled since base.
  static bool WaitHandled(long base, long count) {
    // The count includes dropped datagrams as well as dispatched ones. That lets a test assert
    // that something was not dispatched without sleeping. Take base before sending, or datagrams
    // handled in between are missed.
    return WaitFor([&] { return SsdpHandledDatagramCount() >= base + count; });
  }

  uint16_t port_ = 0;
  bool pools_ = false;
};

struct DatagramCase {
  const char *id;  // ST or NT value that names the case
  const char *text_before_id;
  const char *text_after_id;
  int expected;  // 1 search side, 0 control point side, -1 dropped
};

TEST_F(SsdpReceptionTest, ChecksAndClassifiesMulticastDatagrams) {
  const DatagramCase cases[] = {
      {"urn:case:search",
       "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\nMX: "
       "2\r\nST: ",
       "\r\n\r\n", 1},
      {"urn:case:host-without-port",
       "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250\r\nST: ", "\r\n\r\n", -1},
      {"urn:case:no-host", "M-SEARCH * HTTP/1.1\r\nST: ", "\r\n\r\n", -1},
      {"urn:case:host-other-port",
       "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1901\r\nST: ", "\r\n\r\n", -1},
      {"urn:case:host-case", "M-SEARCH * HTTP/1.1\r\nHost: [ff02::c]:1900\r\nST: ", "\r\n\r\n", 1},
      {"urn:case:host-v6-site", "M-SEARCH * HTTP/1.1\r\nHOST: [FF05::C]:1900\r\nST: ", "\r\n\r\n",
       1},
      {"urn:case:host-v6-mixed", "M-SEARCH * HTTP/1.1\r\nHOST: [Ff02::c]:1900\r\nST: ", "\r\n\r\n",
       -1},
      {"urn:case:slash-target",
       "M-SEARCH / HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nST: ", "\r\n\r\n", -1},
      {"urn:case:star-more",
       "M-SEARCH *x HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nST: ", "\r\n\r\n", -1},
      {"urn:case:notify-no-length",
       "NOTIFY * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nNTS: ssdp:alive\r\nNT: ",
       "\r\nUSN: uuid:n::upnp:rootdevice\r\n\r\n", 0},
      {"urn:case:notify-length",
       "NOTIFY * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nNTS: ssdp:byebye\r\nCONTENT-LENGTH: "
       "0\r\nNT: ",
       "\r\n\r\n", 0},
      {"urn:case:notify-bad-host", "NOTIFY * HTTP/1.1\r\nHOST: 127.0.0.1:1900\r\nNT: ", "\r\n\r\n",
       -1},
      {"urn:case:get", "GET * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nST: ", "\r\n\r\n", -1},
      {"urn:case:subscribe",
       "SUBSCRIBE * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nNT: ", "\r\n\r\n", -1},
      // A response is not expected on the multicast socket: read as a request, it fails.
      {"urn:case:response-on-1900", "HTTP/1.1 200 OK\r\nST: ", "\r\n\r\n", -1},
      {"urn:case:garbage", "\x01\x02 nonsense ", "\r\n\r\n", -1},
  };
  Sender sender;
  const long base = SsdpHandledDatagramCount();
  for (const DatagramCase &c : cases)
    ASSERT_TRUE(sender.Multicast(std::string(c.text_before_id) + c.id + c.text_after_id)) << c.id;
  // A GET for the SSDP port as a whole HTTP request.
  ASSERT_TRUE(sender.Multicast("GET / HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\n\r\n"));
  // The 16 cases plus the GET above make 17 datagrams, and all must be handled before a missing
  // record can mean "dropped".
  const long sent = static_cast<long>(sizeof cases / sizeof cases[0]) + 1;
  ASSERT_TRUE(WaitHandled(base, sent));

  const std::vector<Seen> seen = SeenSoFar();
  for (const DatagramCase &c : cases) {
    // Stays -1 when no record has this id, the same value the table uses for a dropped datagram.
    int found = -1;
    for (const Seen &s : seen)
      if (s.target == c.id) found = s.to_search;
    EXPECT_EQ(c.expected, found) << c.id;
  }
  for (const Seen &s : seen) {
    EXPECT_EQ(1, s.is_request);
    EXPECT_EQ("127.0.0.1", s.source);
    EXPECT_EQ(s.to_search == 1 ? HTTP_METHOD_MSEARCH : HTTP_METHOD_NOTIFY, s.method) << s.target;
  }
  // Three searches and two NOTIFYs pass. The loop over the cases only looks up known ids, so this
  // total is what catches a duplicate or a dispatch under some other target.
  EXPECT_EQ(5u, seen.size());
}

// Datagrams are read up to 2499 bytes; a longer one loses its end and, its
// header block no longer complete, is dropped.
TEST_F(SsdpReceptionTest, DatagramsAreReadUpTo2499Bytes) {
  // Builds a NOTIFY of exactly total bytes by padding X-PAD. For "urn:case:fits" the text before
  // the padding is 73 bytes and the tail 4, so 2499 takes 2422 of padding. A total below those
  // fixed parts would wrap the unsigned subtraction.
  const auto notify = [](const char *nt, size_t total) {
    std::string text =
        std::string("NOTIFY * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nNT: ") + nt + "\r\nX-PAD: ";
    const size_t tail = strlen("\r\n\r\n");
    text += std::string(total - text.size() - tail, 'p');
    text += "\r\n\r\n";
    return text;
  };
  Sender sender;
  const long base = SsdpHandledDatagramCount();
  ASSERT_TRUE(sender.Multicast(notify("urn:case:fits", 2499)));
  // One byte over: the cut removes only the final "\n", which is enough to leave the blank line
  // incomplete.
  ASSERT_TRUE(sender.Multicast(notify("urn:case:one-too-long", 2500)));
  ASSERT_TRUE(sender.Multicast(notify("urn:case:much-too-long", 9000)));
  ASSERT_TRUE(WaitHandled(base, 3));
  std::vector<std::string> targets;
  for (const Seen &s : SeenSoFar()) targets.push_back(s.target);
  EXPECT_EQ(std::vector<std::string>{"urn:case:fits"}, targets);
}

TEST_F(SsdpReceptionTest, UnicastReplyOnTheRequestSocketReachesTheControlPoint) {
  const int request_sock = SsdpRequestSocketV4.load();
  Sender sender;
  long base = SsdpHandledDatagramCount();
  // The control point's first search gives the request socket its port;
  // the search itself comes back on the multicast socket.  Like the control
  // point, pick the outgoing interface first.
  struct in_addr loopback;
  loopback.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(0, setsockopt(request_sock, IPPROTO_IP, IP_MULTICAST_IF, &loopback, sizeof loopback));
  ASSERT_TRUE(Sender::SendTo(request_sock, "239.255.255.250", 1900,
                             "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\n"
                             "MAN: \"ssdp:discover\"\r\nMX: 1\r\nST: urn:own:search\r\n\r\n"));
  ASSERT_TRUE(WaitHandled(base, 1));
  // Valid only after the send above, which made the kernel bind the socket to a port.
  const int port = SocketLocalPort(request_sock);
  ASSERT_GT(port, 0);

  const int peer = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  // Taken anew, so that the wait below counts just the two datagrams from peer and not the search
  // already handled.
  base = SsdpHandledDatagramCount();
  // A reply: no HOST, no "*", no CONTENT-LENGTH.
  ASSERT_TRUE(Sender::SendTo(peer, "127.0.0.1", static_cast<uint16_t>(port),
                             "HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=100\r\nEXT:\r\n"
                             "LOCATION: http://127.0.0.1:1/d.xml\r\nSERVER: peer\r\n"
                             "ST: urn:case:reply\r\nUSN: uuid:r::urn:case:reply\r\n\r\n"));
  // A request arriving on the request socket is read as a reply, and fails.
  ASSERT_TRUE(Sender::SendTo(peer, "127.0.0.1", static_cast<uint16_t>(port),
                             "NOTIFY * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\n"
                             "NT: urn:case:notify-on-request-socket\r\n\r\n"));
  close(peer);
  ASSERT_TRUE(WaitHandled(base, 2));

  int own = 0, replies = 0;
  // The list was not cleared after the first step, so the test's own search is expected here
  // beside the reply. A dispatched NOTIFY would land in the last branch and fail.
  for (const Seen &s : SeenSoFar()) {
    if (s.target == "urn:own:search") {
      ++own;
      EXPECT_EQ(1, s.to_search);
    } else if (s.target == "urn:case:reply") {
      ++replies;
      EXPECT_EQ(0, s.to_search);
      EXPECT_EQ(0, s.is_request);
      EXPECT_EQ("uuid:r::urn:case:reply", s.usn);
    } else {
      ADD_FAILURE() << "unexpected dispatch of " << s.target;
    }
  }
  EXPECT_EQ(1, own);
  EXPECT_EQ(1, replies);
}

// A burst of datagrams only lengthens (or overflows) the receive pool's
// queue: HTTP service goes on during it.
TEST_F(SsdpReceptionTest, DatagramBurstDoesNotStallHttp) {
  // At 20 ms each, a thousand handlers amount to 20 seconds of work, far slower than the sender,
  // so a backlog builds up.
  g_observer_delay_ms.store(20);  // the handlers are slow
  constexpr int kBurst = 1000;
  std::atomic<int> sent{0};
  std::thread flood([&] {
    Sender sender;
    const std::string search =
        "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\n"
        "MX: 1\r\nST: ssdp:all\r\n\r\n";
    for (int i = 0; i < kBurst; ++i)
      if (sender.Multicast(search)) sent.fetch_add(1);
  });
  // HTTP exchanges while the burst lasts (and at least ten).
  int exchanges = 0, served = 0;
  while (exchanges < 10 || sent.load() < kBurst) {
    // M-SEARCH over TCP is expected to get a 500 answer; receiving it shows that the web server
    // read the request and replied during the burst.
    const std::string answer = Exchange(port_, "M-SEARCH * HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    ++exchanges;
    if (answer.find("HTTP/1.1 500 ") == 0) ++served;
    // A failed send is not counted, so sent might never reach kBurst. This limit ends the loop
    // then, and the check of sent below reports it.
    if (exchanges > 100000) break;
  }
  flood.join();
  EXPECT_EQ(exchanges, served);
  EXPECT_EQ(kBurst, sent.load());
  // Lets handlers that are still waiting run without the delay while TearDown stops the server.
  g_observer_delay_ms.store(0);
}

// Runs the GSSDP peer script in the namespace; its pid, or -1 with why.
pid_t StartPeer(const std::vector<std::string> &args, std::string *why) {
  if (access("/usr/bin/python3", X_OK) != 0) {
    *why = "/usr/bin/python3 is missing";
    return -1;
  }
  // Tries the import beforehand, so that missing bindings lead to a skip with a reason instead of
  // a peer that dies and a wait that times out.
  if (system("/usr/bin/python3 -c \"import gi; gi.require_version('GSSDP', '1.6'); "
             "from gi.repository import GSSDP\" >/dev/null 2>&1") != 0) {
    *why = "the GSSDP 1.6 bindings (gir1.2-gssdp-1.6, python3-gi) are missing";
    return -1;
  }
  // Beside this source file, or under the source tree CTest names.
  std::string script = __FILE__;
  // Keeps the directory part: "tests/ssdp/ssdp_reception_test.cc" becomes
  // "tests/ssdp/gssdp_peer.py". With no slash, rfind gives npos, adding 1 wraps to 0, and the bare
  // script name is left.
  script = script.substr(0, script.rfind('/') + 1) + "gssdp_peer.py";
  if (const char *source_dir = getenv("KORVANE_SOURCE_DIR"))
    script = std::string(source_dir) + "/tests/ssdp/gssdp_peer.py";
  std::vector<std::string> argv_text = {"/usr/bin/python3", script};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char *> argv;
  // These pointers refer to the strings in argv_text, which must not change or grow until the
  // spawn is done.
  for (std::string &a : argv_text) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawn returns an error number rather than -1, hence the comparison with 0. On success
  // the caller owns the child and must hand its pid to StopPeer.
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
    *why = "cannot start " + script;
    return -1;
  }
  return pid;
}

// Waits for the child after the signal so that no zombie is left, and blocks until it exits. The
// pid must be a real child: kill with -1 would signal every process this one may signal, so
// callers skip before getting here.
void StopPeer(pid_t pid) {
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
}

TEST_F(SsdpReceptionTest, GssdpSearchIsClassifiedAsSearchForAll) {
  std::string why;
  const pid_t peer = StartPeer({"search"}, &why);
  if (peer < 0) GTEST_SKIP() << why;
  Seen found{};
  const bool ok = WaitFor([&] {
    for (const Seen &s : SeenSoFar())
      if (s.user_agent.find("GSSDP") != std::string::npos && s.to_search == 1) {
        found = s;
        return true;
      }
    return false;
  });
  // Comes before the assertion, whose failure would leave the test with the peer still running.
  StopPeer(peer);
  ASSERT_TRUE(ok) << "no M-SEARCH from the GSSDP peer reached the search side";
  EXPECT_EQ(HTTP_METHOD_MSEARCH, found.method);
  EXPECT_EQ("ssdp:all", found.target);
  EXPECT_EQ(TARGET_ALL, SsdpClassifyTarget(found.target.c_str()));
}

TEST_F(SsdpReceptionTest, GssdpAnnouncementReachesTheControlPoint) {
  std::string why;
  // The process id sets this run's announcement apart from those of other peers.
  const std::string uuid = "korvane-peer-" + std::to_string(getpid());
  const pid_t peer = StartPeer({"announce", uuid}, &why);
  if (peer < 0) GTEST_SKIP() << why;
  const std::string usn = "uuid:" + uuid + "::upnp:rootdevice";
  Seen found{};
  const bool ok = WaitFor([&] {
    for (const Seen &s : SeenSoFar())
      if (s.usn == usn) {
        found = s;
        return true;
      }
    return false;
  });
  StopPeer(peer);
  ASSERT_TRUE(ok) << "no NOTIFY from the GSSDP peer reached the control point side";
  EXPECT_EQ(0, found.to_search);
  EXPECT_EQ(HTTP_METHOD_NOTIFY, found.method);
  EXPECT_EQ(TARGET_ROOT_DEVICE, SsdpClassifyTarget(found.target.c_str()));
  SsdpTarget target;
  ASSERT_EQ(0, SsdpParseTarget(found.usn.c_str(), &target));
  // The UDN keeps its "uuid:" prefix and ends before the "::" of the USN.
  EXPECT_EQ("uuid:" + uuid, std::string(target.udn));
}

}  // namespace

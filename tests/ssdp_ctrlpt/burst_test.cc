// SSDP reception under bursts and floods, with the whole library inside a
// private network namespace: a thousand responses to a running search while
// the application's callback is held all become results once it goes on,
// and a flood of datagrams on port 1900 keeps its queue bounded while the
// web server answers probes.  Outcomes only: each wait ends as soon as its
// outcome is there.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "common/private_network.h"
#include "library_harness.h"
#include "miniserver/server_harness.h"
#include "ssdp/ssdp_server.h"
#include "thread_pool.h"

namespace {

using ctrlpt_test::Event;
using ctrlpt_test::Log;

// A UDP socket aimed at 127.0.0.1:port.
class Sender {
 public:
  explicit Sender(uint16_t port) {
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    to_.sin_family = AF_INET;
    to_.sin_port = htons(port);
    to_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  }
  ~Sender() { close(fd_); }
  bool Send(const std::string &text) {
    return sendto(fd_, text.data(), text.size(), 0, reinterpret_cast<const sockaddr *>(&to_),
                  sizeof to_) == static_cast<ssize_t>(text.size());
  }

 private:
  int fd_ = -1;
  sockaddr_in to_{};
};

uint16_t RequestSocketPort() {
  const int sock = SsdpRequestSocketV4.load();
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  if (sock < 0 || getsockname(sock, reinterpret_cast<sockaddr *>(&addr), &len) != 0) return 0;
  return ntohs(addr.sin_port);
}

std::string Response(int i) {
  return "HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=1800\r\nEXT:\r\n"
         "LOCATION: http://127.0.0.1:49152/desc" +
         std::to_string(i) +
         ".xml\r\n"
         "SERVER: Linux/5 UPnP/1.0 Peer/1\r\nST: upnp:rootdevice\r\n"
         "USN: uuid:burst-" +
         std::to_string(i) + "::upnp:rootdevice\r\n\r\n";
}

size_t Results(const std::vector<Event> &events, void *cookie) {
  return ctrlpt_test::Count(events, UPNP_EV_SEARCH_RESULT, cookie);
}

// A thousand responses arrive while the callback is held, far more than
// the receive pool queues: they wait (in the reception queue and the
// socket) instead of being dropped, and every one becomes a result once the
// callback goes on.  The sender goes no faster than the loop reads, so the
// socket's buffer never overflows.
TEST(SsdpBurst, ThousandResponsesToAHeldCallbackAllArrive) {
  KORVANE_REQUIRE_PRIVATE_NETWORK();
  ctrlpt_test::Library library;
  ASSERT_TRUE(library.ok());
  int cookie = 0;
  ASSERT_EQ(UPNP_E_SUCCESS, UpnpSearchAsync(library.client(), 60, "ssdp:all", &cookie));
  const uint16_t port = RequestSocketPort();
  ASSERT_NE(0, port);
  Log().Hold(true);
  Sender sender(port);
  constexpr int kResponses = 1000;
  const long handled_before = SsdpHandledDatagramCount();
  for (int sent = 0; sent < kResponses;) {
    for (int k = 0; k < 50 && sent < kResponses; ++k) ASSERT_TRUE(sender.Send(Response(sent++)));
    ASSERT_TRUE(korvane_test::WaitFor([&] {
      return SsdpHandledDatagramCount() - handled_before + SsdpQueuedDatagramCount() >= sent;
    })) << "the loop did not read what was sent: "
        << sent;
  }
  // The pool holds what it can; the rest waits unhandled.
  ThreadPoolStats stats;
  ASSERT_EQ(0, ThreadPoolGetStats(&RecvThreadPool, &stats));
  EXPECT_LE(stats.pendingHigh + stats.pendingMed + stats.pendingLow, 100);
  EXPECT_GT(SsdpQueuedDatagramCount(), 0);
  Log().Hold(false);
  EXPECT_TRUE(Log().WaitUntil(
      [&](const std::vector<Event> &all) { return Results(all, &cookie) >= kResponses; }, 60))
      << "results: " << Results(Log().All(), &cookie);
  EXPECT_EQ(static_cast<size_t>(kResponses), Results(Log().All(), &cookie));
}

// A flood of datagrams on port 1900 (no SSDP message among them) while
// probes fetch the device's description: every probe is answered, and the
// reception queue never holds more than its bound.
TEST(SsdpBurst, FloodKeepsItsQueueBoundedAndHttpAnswering) {
  KORVANE_REQUIRE_PRIVATE_NETWORK();
  ctrlpt_test::Library library;
  ASSERT_TRUE(library.ok());
  ASSERT_GT(library.RegisterLight(), 0);
  std::atomic<bool> stop{false};
  std::atomic<int> most_queued{0};
  const long handled_before = SsdpHandledDatagramCount();
  std::thread flood([&] {
    Sender sender(1900);
    const std::string junk =
        "NOTIFY * HTTP/1.1\r\nHOST: 10.0.0.1\r\n" + std::string(600, 'x') + "\r\n\r\n";
    for (int i = 0; i < 2000000 && !stop.load(); ++i) {
      sender.Send(junk);
      const int queued = SsdpQueuedDatagramCount();
      if (queued > most_queued.load()) most_queued.store(queued);
    }
  });
  // The probes go out once the flood is being handled.
  ASSERT_TRUE(
      korvane_test::WaitFor([&] { return SsdpHandledDatagramCount() - handled_before >= 2000; }));
  const uint16_t http_port = UpnpGetServerPort();
  for (int i = 0; i < 5; ++i) {
    const std::string answer = korvane_test::Exchange(
        http_port, "GET /description.xml HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_EQ(0u, answer.find("HTTP/1.1 200 OK")) << "probe " << i << ": " << answer.substr(0, 200);
  }
  stop.store(true);
  flood.join();
  EXPECT_LE(most_queued.load(), SsdpQueueBound());
}

// A device's advertisements reach the application in the order it sent
// them, even while many of them wait: alive and byebye alternate here, each
// naming its place in the sequence in its LOCATION, and the client must hear
// them in that order (a byebye overtaken by an older alive would leave a
// device that has gone looking present).
TEST(SsdpBurst, OneSendersAdvertisementsKeepTheirOrder) {
  KORVANE_REQUIRE_PRIVATE_NETWORK();
  ctrlpt_test::Library library;
  ASSERT_TRUE(library.ok());
  Sender sender(1900);
  constexpr int kMessages = 400;
  const long handled_before = SsdpHandledDatagramCount();
  Log().Hold(true);
  for (int i = 0; i < kMessages; ++i) {
    const bool alive = i % 2 == 0;
    std::string text =
        "NOTIFY * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\n"
        "CACHE-CONTROL: max-age=1800\r\nLOCATION: http://127.0.0.1:1/" +
        std::to_string(i) +
        "\r\nNT: upnp:rootdevice\r\nNTS: ssdp:" + std::string(alive ? "alive" : "byebye") +
        "\r\nSERVER: Linux/5 UPnP/1.0 Peer/1\r\n"
        "USN: uuid:order-1::upnp:rootdevice\r\n\r\n";
    ASSERT_TRUE(sender.Send(text));
    if (i % 50 == 49) {
      // Read by the loop: handled, queued, or in a held callback (one per
      // drain job at most).
      const long want = i + 1 - 4;
      ASSERT_TRUE(korvane_test::WaitFor([&] {
        return SsdpHandledDatagramCount() - handled_before + SsdpQueuedDatagramCount() >= want;
      }));
    }
  }
  Log().Hold(false);
  auto advertisements = [](const std::vector<Event> &all) {
    std::vector<const Event *> out;
    for (const Event &e : all)
      if (e.type == UPNP_EV_ADVERTISEMENT_ALIVE || e.type == UPNP_EV_ADVERTISEMENT_BYEBYE)
        out.push_back(&e);
    return out;
  };
  ASSERT_TRUE(Log().WaitUntil(
      [&](const std::vector<Event> &all) { return advertisements(all).size() >= kMessages; }, 60));
  const std::vector<Event> all = Log().All();
  const std::vector<const Event *> heard = advertisements(all);
  ASSERT_EQ(static_cast<size_t>(kMessages), heard.size());
  for (int i = 0; i < kMessages; ++i) {
    const Event &e = *heard[i];
    EXPECT_EQ(i % 2 == 0 ? UPNP_EV_ADVERTISEMENT_ALIVE : UPNP_EV_ADVERTISEMENT_BYEBYE, e.type)
        << "message " << i;
    // A byebye carries its LOCATION too here; both name their place.
    EXPECT_EQ("http://127.0.0.1:1/" + std::to_string(i), std::string(e.record.Location))
        << "message " << i;
  }
}

}  // namespace

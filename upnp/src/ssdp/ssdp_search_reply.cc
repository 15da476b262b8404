// ssdp_search_reply.cc - checking a received M-SEARCH and scheduling its
// answer after a random delay bounded by MX.
#include <netinet/in.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <random>

#include "api/upnpapi.h"
#include "api/upnpdebug.h"
#include "genlib/net/http/httpparser.h"
#include "ssdp/ssdp_device.h"
#include "ssdp/ssdp_handlers.h"
#include "ssdp/ssdp_server.h"
#include "thread_pool.h"
#include "timer_thread.h"

namespace {

constexpr const char kDiscover[] = "\"ssdp:discover\"";

int RandomBelow(int m) {
  thread_local std::minstd_rand generator{std::random_device{}()};
  return static_cast<int>(generator() % static_cast<unsigned>(m));
}

}  // namespace

int SsdpSearchReplyDelay(int mx) {
  int m = mx;
  if (m >= 2) {
    const int tenth = m / 10;
    m -= tenth > 1 ? tenth : 1;
  }
  if (m < 1) m = 1;
  return RandomBelow(m);
}

void SsdpFreeSearchReply(void *record) { std::free(record); }

void SsdpSearchReplyJob(void *arg) {
  auto *record = static_cast<SsdpSearchReplyRecord *>(arg);
  AdvertiseAndReply(0, record->handle, record->target.targetKind, &record->destination,
                    record->target.deviceType, record->target.udn, record->target.serviceType,
                    0);
  SsdpFreeSearchReply(record);
}

void SsdpHandleSearch(HttpMessage *request, const struct sockaddr_storage *searcher) {
  if (request == nullptr || searcher == nullptr) return;
  MemSpan value;
  if (HttpFindHeader(request, HEADER_MAN, &value) == nullptr ||
      value.length != sizeof kDiscover - 1 ||
      std::memcmp(value.buf, kDiscover, sizeof kDiscover - 1) != 0)
    return;
  if (HttpFindHeader(request, HEADER_MX, &value) == nullptr) return;
  const long long mx = HttpHeaderToInt(&value, 10);
  if (mx < 0) return;
  if (HttpFindHeader(request, HEADER_ST, &value) == nullptr) return;
  // A datagram holds fewer than SSDP_BUFFER_SIZE bytes, so the copy always
  // fits; it is made on the stack so that the receiving thread cannot throw.
  char st[SSDP_BUFFER_SIZE];
  if (value.length >= sizeof st) return;
  std::memcpy(st, value.buf, value.length);
  st[value.length] = '\0';
  SsdpTarget target;
  if (SsdpParseTarget(st, &target) != 0) return;
  if (!SsdpSearcherAllowed(searcher, ServerIpAddress)) {
    UPNP_LOG(LOG_INFO, MOD_SSDP, "Search from outside the local subnet ignored\n");
    return;
  }

  int handle = -1;
  HandleInfo *info = nullptr;
  int found;
  {
    HandleWriteGuard lock;
    found = FindDeviceHandle(searcher->ss_family, &handle, &info);
  }
  if (found != HTYPE_DEVICE) return;

  auto *record = static_cast<SsdpSearchReplyRecord *>(std::malloc(sizeof(SsdpSearchReplyRecord)));
  if (record == nullptr) return;
  record->handle = handle;
  std::memcpy(&record->destination, searcher, sizeof record->destination);
  record->target = target;

  PoolJob job;
  PoolJobInit(&job, SsdpSearchReplyJob, record);
  PoolJobSetFreeFunc(&job, SsdpFreeSearchReply);
  const int delay = SsdpSearchReplyDelay(mx > INT_MAX ? INT_MAX : static_cast<int>(mx));
  if (TimerThreadSchedule(&SdkTimerThread, delay, TIMER_RELATIVE, &job, TIMER_SHORT_TERM,
                          nullptr) != 0)
    SsdpFreeSearchReply(record);
}

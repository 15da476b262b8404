// ssdp_search_reply.cc - checking a received M-SEARCH and scheduling its
// answer after a random delay bounded by MX.
//
// The answers waiting on the timer are bounded: at most
// SSDP_MAX_PENDING_SEARCH_REPLIES records at once, each waiting at most 107
// seconds (MX is taken as at most SSDP_MAX_SEARCH_MX).  A search that finds
// every slot taken is dropped.  The log says when dropping starts ("Too many
// search replies pending ...") and, once a slot is free again, how many
// searches were dropped meanwhile, so a flood costs a few log lines, not one
// per datagram.
#include <netinet/in.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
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

// The pending replies.  The mutex guards only these counters; nothing is
// logged or sent while it is held.
std::mutex g_slotsMutex;
SsdpSearchReplyStats g_stats;
unsigned long long g_droppedSinceReport = 0;  // drops not yet reported in the log

// Takes a slot for one more pending reply; false (the search is dropped and
// counted) when all are taken.
bool TakeSlot() {
  bool first = false;
  {
    std::lock_guard<std::mutex> lock(g_slotsMutex);
    if (g_stats.pending < SSDP_MAX_PENDING_SEARCH_REPLIES) {
      ++g_stats.pending;
      if (g_stats.pending > g_stats.highWater) g_stats.highWater = g_stats.pending;
      ++g_stats.accepted;
      return true;
    }
    ++g_stats.dropped;
    first = g_droppedSinceReport++ == 0;
  }
  if (first) {
    UPNP_LOG(LOG_INFO, MOD_SSDP, "Too many search replies pending (%d): searches are dropped\n",
             SSDP_MAX_PENDING_SEARCH_REPLIES);
  }
  return false;
}

// Gives a slot back; reports the searches dropped since the last report.
void ReleaseSlot() {
  unsigned long long dropped;
  int pending;
  {
    std::lock_guard<std::mutex> lock(g_slotsMutex);
    if (g_stats.pending > 0) --g_stats.pending;
    dropped = g_droppedSinceReport;
    g_droppedSinceReport = 0;
    pending = g_stats.pending;
  }
  if (dropped != 0) {
    UPNP_LOG(LOG_INFO, MOD_SSDP,
             "%llu searches dropped while too many search replies were pending (%d pending now)\n",
             dropped, pending);
  }
}

}  // namespace

void SsdpGetSearchReplyStats(SsdpSearchReplyStats *out) {
  std::lock_guard<std::mutex> lock(g_slotsMutex);
  *out = g_stats;
}

int SsdpSearchReplyDelay(long long mx) {
  int m = mx > SSDP_MAX_SEARCH_MX ? SSDP_MAX_SEARCH_MX : static_cast<int>(mx);
  if (m >= 2) {
    const int tenth = m / 10;
    m -= tenth > 1 ? tenth : 1;
  }
  if (m < 1) m = 1;
  return RandomBelow(m);
}

void SsdpFreeSearchReply(void *arg) {
  auto *record = static_cast<SsdpSearchReplyRecord *>(arg);
  const bool holdsSlot = record != nullptr && record->holdsSlot != 0;
  std::free(record);
  if (holdsSlot) ReleaseSlot();
}

void SsdpSearchReplyJob(void *arg) {
  auto *record = static_cast<SsdpSearchReplyRecord *>(arg);
  AdvertiseAndReply(0, record->handle, record->target.targetKind, &record->destination,
                    record->target.deviceType, record->target.udn, record->target.serviceType, 0);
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

  if (!TakeSlot()) return;
  auto *record = static_cast<SsdpSearchReplyRecord *>(std::malloc(sizeof(SsdpSearchReplyRecord)));
  if (record == nullptr) {
    ReleaseSlot();
    return;
  }
  record->handle = handle;
  std::memcpy(&record->destination, searcher, sizeof record->destination);
  record->target = target;
  record->holdsSlot = 1;

  PoolJob job;
  PoolJobInit(&job, SsdpSearchReplyJob, record);
  PoolJobSetFreeFunc(&job, SsdpFreeSearchReply);
  if (TimerThreadSchedule(&SdkTimerThread, SsdpSearchReplyDelay(mx), TIMER_RELATIVE, &job,
                          TIMER_SHORT_TERM, nullptr) != 0)
    SsdpFreeSearchReply(record);
}

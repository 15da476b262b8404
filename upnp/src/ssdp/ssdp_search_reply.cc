// ssdp_search_reply.cc - checking a received M-SEARCH and scheduling its
// answer after a random delay bounded by MX.
//
// The answers waiting on the timer are bounded (ssdp_reply_table.h): at
// most SSDP_MAX_PENDING_SEARCH_REPLIES at once, SSDP_MAX_PENDING_SEARCH_-
// REPLIES_PER_SEARCHER for one searcher address, a repeated search folded
// into the one waiting, a full table making room for a lighter searcher;
// each waits at most 3 seconds (MX is taken as at most SSDP_MAX_SEARCH_MX).
// The log says when dropping starts ("Too many search replies pending ...")
// and, once a reply is done, how many searches were dropped meanwhile, so a
// flood costs a few log lines, not one per datagram.
#include <netinet/in.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <random>
#include <string>

#include "api/upnpapi.h"
#include "api/upnpdebug.h"
#include "genlib/net/http/httpparser.h"
#include "no_destructor.h"
#include "ssdp/ssdp_device.h"
#include "ssdp/ssdp_handlers.h"
#include "ssdp/ssdp_reply_table.h"
#include "ssdp/ssdp_server.h"
#include "thread_pool.h"
#include "timer_thread.h"

namespace {

constexpr const char kDiscover[] = "\"ssdp:discover\"";

int RandomBelow(int m) {
  thread_local std::minstd_rand generator{std::random_device{}()};
  return static_cast<int>(generator() % static_cast<unsigned>(m));
}

// The pending replies.  The mutex guards the table and the counters;
// nothing is logged, scheduled or sent while it is held.
std::mutex g_slotsMutex;
// Outlives the exit handlers: the timer's jobs may still release entries.
NoDestructor<SsdpReplyTable> g_table(SSDP_MAX_PENDING_SEARCH_REPLIES,
                                     SSDP_MAX_PENDING_SEARCH_REPLIES_PER_SEARCHER);
SsdpSearchReplyStats g_stats;
unsigned long long g_droppedSinceReport = 0;  // drops not yet reported in the log
bool g_toldTableFull = false;                 // since the last report
bool g_toldSearcherFull = false;
std::atomic<int> g_delayOverride{-1};

// The searcher's address, its port aside: IPv4 as its 32-bit value, IPv6
// hashed into the upper half.
uint64_t SourceKey(const sockaddr_storage &s) {
  if (s.ss_family == AF_INET) {
    return ntohl(reinterpret_cast<const sockaddr_in &>(s).sin_addr.s_addr);
  }
  if (s.ss_family == AF_INET6) {
    const auto &a = reinterpret_cast<const sockaddr_in6 &>(s).sin6_addr;
    uint64_t hi = 0;
    uint64_t lo = 0;
    std::memcpy(&hi, a.s6_addr, 8);
    std::memcpy(&lo, a.s6_addr + 8, 8);
    return (hi * 0x9e3779b97f4a7c15ULL ^ lo) | (1ULL << 63);
  }
  return 1ULL << 62;
}

// What makes two searches the same: address, port and ST text.
std::string SearchKey(const sockaddr_storage &s, const char *st, size_t st_length) {
  std::string key;
  if (s.ss_family == AF_INET) {
    const auto &in = reinterpret_cast<const sockaddr_in &>(s);
    key.append(reinterpret_cast<const char *>(&in.sin_addr), sizeof in.sin_addr);
    key.append(reinterpret_cast<const char *>(&in.sin_port), sizeof in.sin_port);
  } else if (s.ss_family == AF_INET6) {
    const auto &in6 = reinterpret_cast<const sockaddr_in6 &>(s);
    key.append(reinterpret_cast<const char *>(&in6.sin6_addr), sizeof in6.sin6_addr);
    key.append(reinterpret_cast<const char *>(&in6.sin6_port), sizeof in6.sin6_port);
  }
  key.push_back('\0');
  key.append(st, st_length);
  return key;
}

void NotePending() {
  g_stats.pending = g_table->Count();
  if (g_stats.pending > g_stats.highWater) g_stats.highWater = g_stats.pending;
}

// Counts a dropped search; true when the first drop of its kind since the
// last report is to be told in the log.
bool CountDrop(bool searcherFull) {
  ++g_stats.dropped;
  ++g_droppedSinceReport;
  bool &told = searcherFull ? g_toldSearcherFull : g_toldTableFull;
  if (told) return false;
  told = true;
  return true;
}

// Takes entry out of the waiting replies (nothing when it is gone); reports
// the searches dropped since the last report.  Returns whether it was there.
bool ReleaseEntry(uint64_t entry) {
  unsigned long long dropped;
  int pending;
  bool was_there;
  {
    std::lock_guard<std::mutex> lock(g_slotsMutex);
    was_there = entry != 0 && g_table->Remove(entry);
    NotePending();
    dropped = g_droppedSinceReport;
    g_droppedSinceReport = 0;
    g_toldTableFull = g_toldSearcherFull = false;
    pending = g_stats.pending;
  }
  if (dropped != 0) {
    UPNP_LOG(LOG_INFO, MOD_SSDP,
             "%llu searches dropped while too many search replies were pending (%d pending now)\n",
             dropped, pending);
  }
  return was_there;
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

void SsdpSetSearchReplyDelayOverride(int seconds) {
  g_delayOverride.store(seconds < 0 ? -1 : seconds);
}

void SsdpFreeSearchReply(void *arg) {
  auto *record = static_cast<SsdpSearchReplyRecord *>(arg);
  const uint64_t entry = record != nullptr ? record->entry : 0;
  std::free(record);
  if (entry != 0) ReleaseEntry(entry);
}

void SsdpSearchReplyJob(void *arg) {
  auto *record = static_cast<SsdpSearchReplyRecord *>(arg);
  // The entry leaves the table as its answer goes out: a search repeated
  // from now on is answered again.  A displaced entry is not there.
  const bool answer = record->entry == 0 || ReleaseEntry(record->entry);
  record->entry = 0;
  if (answer) {
    AdvertiseAndReply(0, record->handle, record->target.targetKind, &record->destination,
                      record->target.deviceType, record->target.udn, record->target.serviceType, 0);
  }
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

  // A place among the waiting replies, or the search is folded or dropped.
  const std::string key = SearchKey(*searcher, value.buf, value.length);
  SsdpReplyTable::Admission admission;
  bool tell = false;
  {
    std::lock_guard<std::mutex> lock(g_slotsMutex);
    try {
      admission = g_table->Admit(SourceKey(*searcher), key);
    } catch (const std::bad_alloc &) {
      admission.outcome = SsdpReplyTable::kTableFull;
    }
    switch (admission.outcome) {
      case SsdpReplyTable::kFolded:
        ++g_stats.folded;
        break;
      case SsdpReplyTable::kSourceFull:
        tell = CountDrop(true);
        break;
      case SsdpReplyTable::kTableFull:
        tell = CountDrop(false);
        break;
      case SsdpReplyTable::kDisplaced:
        ++g_stats.displaced;
        ++g_stats.accepted;
        break;
      case SsdpReplyTable::kAdded:
        ++g_stats.accepted;
        break;
    }
    NotePending();
  }
  if (tell && admission.outcome == SsdpReplyTable::kSourceFull) {
    UPNP_LOG(LOG_INFO, MOD_SSDP,
             "Too many search replies pending for one searcher (%d): its searches are dropped\n",
             SSDP_MAX_PENDING_SEARCH_REPLIES_PER_SEARCHER);
  } else if (tell) {
    UPNP_LOG(LOG_INFO, MOD_SSDP, "Too many search replies pending (%d): searches are dropped\n",
             SSDP_MAX_PENDING_SEARCH_REPLIES);
  }
  if (admission.outcome == SsdpReplyTable::kDisplaced && admission.displaced_event >= 0) {
    // Its job, still on the timer, is taken back and released (its entry is
    // gone already); one that has just started finds its entry gone.
    PoolJob displaced;
    if (TimerThreadRemove(&SdkTimerThread, admission.displaced_event, &displaced) == 0 &&
        displaced.freeFunc != nullptr)
      displaced.freeFunc(displaced.arg);
  }
  if (admission.outcome != SsdpReplyTable::kAdded &&
      admission.outcome != SsdpReplyTable::kDisplaced)
    return;

  auto *record = static_cast<SsdpSearchReplyRecord *>(std::malloc(sizeof(SsdpSearchReplyRecord)));
  if (record == nullptr) {
    ReleaseEntry(admission.id);
    return;
  }
  record->handle = handle;
  std::memcpy(&record->destination, searcher, sizeof record->destination);
  record->target = target;
  record->entry = admission.id;

  PoolJob job;
  PoolJobInit(&job, SsdpSearchReplyJob, record);
  PoolJobSetFreeFunc(&job, SsdpFreeSearchReply);
  int event = -1;
  const int override_delay = g_delayOverride.load();
  const int delay = override_delay >= 0 ? override_delay : SsdpSearchReplyDelay(mx);
  if (TimerThreadSchedule(&SdkTimerThread, delay, TIMER_RELATIVE, &job, TIMER_SHORT_TERM, &event) !=
      0) {
    SsdpFreeSearchReply(record);
    return;
  }
  std::lock_guard<std::mutex> lock(g_slotsMutex);
  g_table->SetEvent(admission.id, event);
}

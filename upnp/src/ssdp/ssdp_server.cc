// ssdp_server.cc - reading, checking and dispatching SSDP datagrams.
#include "ssdp/ssdp_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <new>

#include "api/upnpapi.h"
#include "api/upnpdebug.h"
#include "genlib/net/membuffer.h"
#include "mutex_guard.h"
#include "ssdp/ssdp_handlers.h"
#include "thread_pool.h"
#include "upnp.h"

namespace {

// Observer of the dispatch (tests only).
Mutex g_observer_mutex;
SsdpDispatchObserver g_observer GUARDED_BY(g_observer_mutex) = nullptr;
void *g_observer_cookie GUARDED_BY(g_observer_mutex) = nullptr;
std::atomic<long> g_handled{0};

std::atomic<bool> g_observed{false};

void Observe(int to_search, HttpMessage *message, const sockaddr_storage *source) {
  if (!g_observed.load(std::memory_order_acquire)) return;  // the usual case: no lock
  MutexLock lock(g_observer_mutex);
  if (g_observer != nullptr) g_observer(to_search, message, source, g_observer_cookie);
}

// The HOST values of an SSDP request, compared whole and case-sensitively.
const char *const kSsdpHosts[] = {"239.255.255.250:1900", "[FF02::C]:1900", "[ff02::c]:1900",
                                  "[FF05::C]:1900", "[ff05::c]:1900"};

bool SpanIs(const MemSpan &span, const char *text) {
  const size_t len = strlen(text);
  return span.length == len && memcmp(span.buf, text, len) == 0;
}

}  // namespace

void SsdpSetDispatchObserver(SsdpDispatchObserver observer, void *cookie) {
  MutexLock lock(g_observer_mutex);
  g_observer = observer;
  g_observer_cookie = cookie;
  g_observed.store(observer != nullptr, std::memory_order_release);
}

void SsdpFreeDatagram(void *arg) {
  SsdpDatagram *datagram = static_cast<SsdpDatagram *>(arg);
  HttpMessageDestroy(&datagram->parser.msg);
  delete datagram;
}

namespace {

// Datagrams read and not yet handled wait here, oldest first, for the drain
// jobs of RecvThreadPool; at most kQueueBound of them (about 4 MB).  When the
// queue is full the loop stops reading, so a burst waits in the socket's own
// receive buffer and a flood costs no more than the queue and the drainers.
constexpr int kQueueBound = 1024;
// Lanes of the queue, each emptied by at most one drain job at a time: SSDP
// messages are handled in parallel, a flood never takes more than these
// workers, and the messages of one sender (which lands in one lane by its
// address) are handled in the order they came, so an application hears a
// device's byebye and alive in the order the device sent them.
constexpr int kLanes = 4;
// Pending jobs a drainer leaves free in RecvThreadPool before it handles a
// datagram: each search response becomes a job of its own there (the
// application's callback), and one that finds the queue full is lost.
constexpr int kPoolRoom = 16;
// Datagrams read per call.
constexpr int kReadBatch = 16;

Mutex g_queue_mutex;  // guards the lanes

struct Lane {
  SsdpDatagram *front GUARDED_BY(g_queue_mutex) = nullptr;
  SsdpDatagram *back GUARDED_BY(g_queue_mutex) = nullptr;
  // A drain job for this lane is submitted and not ended.
  bool draining GUARDED_BY(g_queue_mutex) = false;
};

Lane g_lanes[kLanes];
std::atomic<int> g_queued{0};

// The lane of a sender: by its address only (a device may send from
// several ports).
int LaneOf(const sockaddr_storage &source) {
  uint32_t h = 0;
  if (source.ss_family == AF_INET) {
    h = reinterpret_cast<const sockaddr_in *>(&source)->sin_addr.s_addr;
  } else if (source.ss_family == AF_INET6) {
    const auto *a = reinterpret_cast<const sockaddr_in6 *>(&source)->sin6_addr.s6_addr;
    for (int i = 0; i < 16; ++i) h = h * 31 + a[i];
  }
  h ^= h >> 16;
  h ^= h >> 8;
  return static_cast<int>(h % kLanes);
}

// lane is one of g_lanes.
SsdpDatagram *PopQueued(Lane *lane) REQUIRES(g_queue_mutex) {
  SsdpDatagram *d = lane->front;
  if (d == nullptr) return nullptr;
  lane->front = d->next;
  if (lane->front == nullptr) lane->back = nullptr;
  d->next = nullptr;
  g_queued.fetch_sub(1);
  return d;
}

// True when RecvThreadPool has less than kPoolRoom pending slots free.
bool PoolCongested() {
  ThreadPoolStats stats;
  if (ThreadPoolGetStats(&RecvThreadPool, &stats) != 0) return true;
  const int pending = stats.pendingHigh + stats.pendingMed + stats.pendingLow;
  const int limit = RecvThreadPool.attr.maxPendingJobs;
  return pending >= (limit > 2 * kPoolRoom ? limit - kPoolRoom : limit / 2);
}

// Pool job: handles the datagrams of one lane (its argument) until none is
// left or the pool is congested (the mini server's loop, which polls often
// while datagrams wait, starts a drainer again later).  The pool's lock is
// never taken with g_queue_mutex held: the pool calls DropDrainer under its
// own.
void DrainDatagrams(void *arg) {
  Lane *lane = &g_lanes[reinterpret_cast<intptr_t>(arg)];
  for (;;) {
    const bool congested = PoolCongested();
    SsdpDatagram *d = nullptr;
    {
      MutexLock lock(g_queue_mutex);
      if (!congested) d = PopQueued(lane);
      // Ended under the lock: a datagram queued after this finds the lane
      // without a drainer and starts one.
      if (d == nullptr) {
        lane->draining = false;
        return;
      }
    }
    SsdpHandleDatagram(d);
  }
}

// Release function of a drain job dropped without running.
void DropDrainer(void *arg) {
  MutexLock lock(g_queue_mutex);
  g_lanes[reinterpret_cast<intptr_t>(arg)].draining = false;
}

// Starts a drain job for every lane with datagrams and no drainer.
void StartDrainers() {
  if (g_queued.load() == 0 || PoolCongested()) return;
  bool start[kLanes] = {};
  {
    MutexLock lock(g_queue_mutex);
    for (int i = 0; i < kLanes; ++i) {
      Lane &lane = g_lanes[i];
      if (lane.front != nullptr && !lane.draining) start[i] = lane.draining = true;
    }
  }
  for (intptr_t i = 0; i < kLanes; ++i) {
    if (!start[i]) continue;
    PoolJob job;
    PoolJobInit(&job, DrainDatagrams, reinterpret_cast<void *>(i));
    PoolJobSetFreeFunc(&job, DropDrainer);
    PoolJobSetPriority(&job, PRIORITY_MED);
    if (ThreadPoolSubmit(&RecvThreadPool, &job, nullptr) != 0) {
      MutexLock lock(g_queue_mutex);
      for (intptr_t j = i; j < kLanes; ++j)
        if (start[j]) g_lanes[j].draining = false;
      return;
    }
  }
}

// Reads one datagram into a new record; null when nothing was read (the
// datagram, if any, consumed and dropped when no record could be had).
// *empty is set when the socket had nothing more.
SsdpDatagram *ReadOne(int sock, bool *empty) {
  SsdpDatagram *datagram = new (std::nothrow) SsdpDatagram;
  char fallback[SSDP_BUFFER_SIZE];
  char *buffer = fallback;
  if (datagram != nullptr) {
    datagram->next = nullptr;
    if (sock == SsdpRequestSocketV4.load())
      HttpParserInitResponse(&datagram->parser, HTTP_METHOD_MSEARCH);
    else
      HttpParserInitRequest(&datagram->parser);
    if (MemBufferSetSize(&datagram->parser.msg.raw, SSDP_BUFFER_SIZE) == UPNP_E_SUCCESS) {
      buffer = datagram->parser.msg.raw.buf;
    } else {
      SsdpFreeDatagram(datagram);
      datagram = nullptr;
    }
  }

  struct sockaddr_storage source;
  socklen_t source_len = sizeof source;
  memset(&source, 0, sizeof source);
  const ssize_t n = recvfrom(sock, buffer, SSDP_BUFFER_SIZE - 1, MSG_DONTWAIT,
                             reinterpret_cast<sockaddr *>(&source), &source_len);
  if (n <= 0) {
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) *empty = true;
    if (n < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) *empty = true;
    if (datagram != nullptr) SsdpFreeDatagram(datagram);
    return nullptr;
  }
  buffer[n] = '\0';
  if (LogLevelEnabled(LOG_INFO, MOD_SSDP)) {
    char host[65] = "<Invalid address family>";
    if (source.ss_family == AF_INET)
      inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in *>(&source)->sin_addr, host,
                sizeof host);
    UPNP_LOG(LOG_INFO, MOD_SSDP,
             "Start of received response ----------------------------------------------------\n"
             "%s\n"
             "End of received response ------------------------------------------------------\n"
             "From host %s\n",
             buffer, host);
  }
  if (datagram == nullptr) return nullptr;
  datagram->parser.msg.raw.length = static_cast<size_t>(n);
  datagram->source = source;
  return datagram;
}

}  // namespace

bool SsdpReadSocket(int sock) {
  bool empty = false;
  for (int i = 0; i < kReadBatch && !empty; ++i) {
    if (g_queued.load() >= kQueueBound) {
      // Full: the rest waits in the socket.  A pending socket error would
      // keep it readable; it is taken here so the loop does not spin.
      int err = 0;
      socklen_t len = sizeof err;
      getsockopt(sock, SOL_SOCKET, SO_ERROR, &err, &len);
      break;
    }
    SsdpDatagram *d = ReadOne(sock, &empty);
    if (d == nullptr) continue;
    Lane &lane = g_lanes[LaneOf(d->source)];
    MutexLock lock(g_queue_mutex);
    if (lane.back != nullptr)
      lane.back->next = d;
    else
      lane.front = d;
    lane.back = d;
    g_queued.fetch_add(1);
  }
  StartDrainers();
  return g_queued.load() < kQueueBound;
}

bool SsdpQueueHasRoom() { return g_queued.load() < kQueueBound; }

bool SsdpQueueWaiting() { return g_queued.load() > 0; }

int SsdpQueuedDatagramCount() { return g_queued.load(); }

int SsdpQueueBound() { return kQueueBound; }

void SsdpResumeDrain() {
  if (g_queued.load() > 0) StartDrainers();
}

void SsdpDropQueued() {
  SsdpDatagram *left[kLanes];
  {
    MutexLock lock(g_queue_mutex);
    for (int i = 0; i < kLanes; ++i) {
      left[i] = g_lanes[i].front;
      g_lanes[i].front = g_lanes[i].back = nullptr;
    }
    g_queued.store(0);
  }
  for (SsdpDatagram *d : left) {
    while (d != nullptr) {
      SsdpDatagram *next = d->next;
      SsdpFreeDatagram(d);
      d = next;
    }
  }
}

int SsdpIsSsdpMessage(const HttpMessage *message) {
  if (!message->is_request) return message->request_method == HTTP_METHOD_MSEARCH ? 1 : 0;
  if (message->method != HTTP_METHOD_NOTIFY && message->method != HTTP_METHOD_MSEARCH) return 0;
  // The request target must be exactly "*".
  if (message->uri.type != URI_RELATIVE || !SpanIs(message->uri.path_query, "*")) return 0;
  MemSpan host;
  memset(&host, 0, sizeof host);
  bool host_ok = false;
  if (HttpFindHeader(const_cast<HttpMessage *>(message), HEADER_HOST, &host) != nullptr) {
    for (const char *candidate : kSsdpHosts)
      if (SpanIs(host, candidate)) host_ok = true;
  }
  if (!host_ok) {
    UPNP_LOG(LOG_INFO, MOD_SSDP, "Invalid HOST header from SSDP message\n");
    return 0;
  }
  return 1;
}

void SsdpHandleDatagram(void *arg) {
  SsdpDatagram *datagram = static_cast<SsdpDatagram *>(arg);
  HttpParser *parser = &datagram->parser;
  HttpMessage *message = &parser->msg;
  const int status = HttpParserParse(parser);
  const bool notify_without_length = status == PS_FAILED && message->is_request &&
                                     message->method == HTTP_METHOD_NOTIFY &&
                                     parser->notify_without_length;
  if (status != PS_COMPLETE && !notify_without_length) {
    UPNP_LOG(LOG_INFO, MOD_SSDP, "SSDP recvd bad msg code = %d\n", status);
  } else if (SsdpIsSsdpMessage(message)) {
    const bool search = message->is_request && message->method == HTTP_METHOD_MSEARCH;
    Observe(search ? 1 : 0, message, &datagram->source);
    if (search)
      SsdpHandleSearch(message, &datagram->source);
    else
      SsdpHandleCtrlptMessage(message, &datagram->source);
  }
  SsdpFreeDatagram(datagram);
  g_handled.fetch_add(1);
}

long SsdpHandledDatagramCount() { return g_handled.load(); }

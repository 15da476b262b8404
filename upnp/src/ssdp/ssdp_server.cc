// ssdp_server.cc - reading, checking and dispatching SSDP datagrams.
#include "ssdp/ssdp_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "api/upnpapi.h"
#include "api/upnpdebug.h"
#include "genlib/net/membuffer.h"
#include "mutex_guard.h"
#include "no_destructor.h"
#include "serial_executor.h"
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

// Datagrams read and not yet handled wait in the lanes of a serial executor
// on RecvThreadPool, at most kQueueBound of them in all (about 4 MB).  When
// the lanes are full the loop stops reading, so a burst waits in the
// socket's own receive buffer and a flood costs no more than the lanes and
// their drain jobs.
constexpr int kQueueBound = 1024;
// Lanes, each served by at most one drain job at a time: SSDP messages are
// handled in parallel, a flood never takes more than these workers, and the
// messages of one sender (which lands in one lane by its address) are
// handled in the order they came, so an application hears a device's byebye
// and alive in the order the device sent them.
constexpr int kLanes = 4;
// Pending jobs a drain job leaves free in RecvThreadPool before it handles a
// datagram: each search response becomes a job of its own there (the
// application's callback), and one that finds the queue full is lost.
constexpr int kPoolRoom = 16;
// Datagrams read per call.
constexpr int kReadBatch = 16;

// Datagrams in the lanes, not yet started.
std::atomic<int> g_queued{0};

// True when RecvThreadPool has less than kPoolRoom pending slots free.
bool PoolCongested() {
  ThreadPoolStats stats;
  if (ThreadPoolGetStats(&RecvThreadPool, &stats) != 0) return true;
  const int pending = stats.pendingHigh + stats.pendingMed + stats.pendingLow;
  const int limit = RecvThreadPool.attr.maxPendingJobs;
  return pending >= (limit > 2 * kPoolRoom ? limit - kPoolRoom : limit / 2);
}

// The lanes.  A lane's drain job ends, leaving the rest parked, when the
// pool is congested; the mini server's loop, which polls often while
// datagrams wait, resumes the parked lanes (SsdpResumeDrain).
SerialExecutor &Lanes() {
  static NoDestructor<SerialExecutor> lanes(&RecvThreadPool, PRIORITY_MED, &PoolCongested);
  return *lanes;
}

// The lane key of a sender: by its address only (a device may send from
// several ports).
const std::string &LaneOf(const sockaddr_storage &source) {
  static const std::string kKeys[kLanes] = {"0", "1", "2", "3"};
  uint32_t h = 0;
  if (source.ss_family == AF_INET) {
    h = reinterpret_cast<const sockaddr_in *>(&source)->sin_addr.s_addr;
  } else if (source.ss_family == AF_INET6) {
    const auto *a = reinterpret_cast<const sockaddr_in6 *>(&source)->sin6_addr.s6_addr;
    for (int i = 0; i < 16; ++i) h = h * 31 + a[i];
  }
  h ^= h >> 16;
  h ^= h >> 8;
  return kKeys[h % kLanes];
}

// A queued datagram, owned by its lane's job: handled when the job runs,
// freed when the job is destroyed unrun.  Counted in g_queued until then.
class QueuedDatagram {
 public:
  explicit QueuedDatagram(SsdpDatagram *datagram) : datagram_(datagram) { g_queued.fetch_add(1); }
  ~QueuedDatagram() {
    if (SsdpDatagram *d = Take()) SsdpFreeDatagram(d);
  }
  QueuedDatagram(const QueuedDatagram &) = delete;
  QueuedDatagram &operator=(const QueuedDatagram &) = delete;

  void Handle() {
    if (SsdpDatagram *d = Take()) SsdpHandleDatagram(d);
  }

 private:
  SsdpDatagram *Take() {
    SsdpDatagram *d = datagram_;
    if (d != nullptr) {
      datagram_ = nullptr;
      g_queued.fetch_sub(1);
    }
    return d;
  }
  SsdpDatagram *datagram_;
};

// Hands d to its sender's lane; d is freed when no lane can take it.
void Enqueue(SsdpDatagram *d) {
  std::shared_ptr<QueuedDatagram> queued;
  try {
    queued = std::make_shared<QueuedDatagram>(d);
  } catch (const std::bad_alloc &) {
    SsdpFreeDatagram(d);
    return;
  }
  const std::string &key = LaneOf(d->source);
  try {
    Lanes().Submit(key, [queued] { queued->Handle(); });
  } catch (const std::bad_alloc &) {
    // The closure could not be made: queued frees the datagram.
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
    if (d != nullptr) Enqueue(d);
  }
  return g_queued.load() < kQueueBound;
}

bool SsdpQueueHasRoom() { return g_queued.load() < kQueueBound; }

bool SsdpQueueWaiting() { return g_queued.load() > 0; }

int SsdpQueuedDatagramCount() { return g_queued.load(); }

int SsdpQueueBound() { return kQueueBound; }

void SsdpResumeDrain() {
  if (g_queued.load() > 0) Lanes().Resume();
}

void SsdpDropQueued() { Lanes().DropWaiting(); }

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

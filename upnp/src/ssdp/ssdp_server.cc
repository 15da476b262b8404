// ssdp_server.cc - reading, checking and dispatching SSDP datagrams.
#include "ssdp/ssdp_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <new>

#include "api/upnpapi.h"
#include "api/upnpdebug.h"
#include "genlib/net/membuffer.h"
#include "ssdp/ssdp_handlers.h"
#include "thread_pool.h"
#include "upnp.h"

namespace {

// Observer of the dispatch (tests only).
std::mutex g_observer_mutex;
SsdpDispatchObserver g_observer = nullptr;
void *g_observer_cookie = nullptr;
std::atomic<long> g_handled{0};

std::atomic<bool> g_observed{false};

void Observe(int to_search, HttpMessage *message, const sockaddr_storage *source) {
  if (!g_observed.load(std::memory_order_acquire)) return;  // the usual case: no lock
  std::lock_guard<std::mutex> lock(g_observer_mutex);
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
  std::lock_guard<std::mutex> lock(g_observer_mutex);
  g_observer = observer;
  g_observer_cookie = cookie;
  g_observed.store(observer != nullptr, std::memory_order_release);
}

void SsdpFreeDatagram(void *arg) {
  SsdpDatagram *datagram = static_cast<SsdpDatagram *>(arg);
  HttpMessageDestroy(&datagram->parser.msg);
  delete datagram;
}

void SsdpReadSocket(int sock) {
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
    if (datagram != nullptr) SsdpFreeDatagram(datagram);
    return;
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
  if (datagram == nullptr) return;

  datagram->parser.msg.raw.length = static_cast<size_t>(n);
  datagram->source = source;
  PoolJob job;
  PoolJobInit(&job, SsdpHandleDatagram, datagram);
  PoolJobSetFreeFunc(&job, SsdpFreeDatagram);
  PoolJobSetPriority(&job, PRIORITY_MED);
  if (ThreadPoolSubmit(&RecvThreadPool, &job, nullptr) != 0) SsdpFreeDatagram(datagram);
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

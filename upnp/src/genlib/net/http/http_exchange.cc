// http_exchange.cc - URL fixing, connecting, downloading and status responses.
//
// Client connections are made without blocking: connect is started on a
// non-blocking socket and its completion awaited with poll under the
// caller's budget, so an address that swallows the SYN (a host that is gone,
// a full listen queue) costs its caller the budget, never an endless wait.
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "api/upnpdebug.h"
#include "genlib/net/http/httpreadwrite.h"
#include "upnp.h"

namespace {

struct MessageGuard {
  HttpMessage *msg;
  ~MessageGuard() { HttpMessageDestroy(msg); }
};

struct BufferGuard {
  MemBuffer *buf;
  ~BufferGuard() { MemBufferDestroy(buf); }
};

long long MonotonicMillis() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Waits until the connect started on sock completes or deadline_ms (0: no
// deadline) passes.  0 when connected; else the errno that tells why not.
int AwaitConnect(int sock, long long deadline_ms) {
  pollfd p{sock, POLLOUT, 0};
  for (;;) {
    int wait_ms = -1;
    if (deadline_ms != 0) {
      long long left = deadline_ms - MonotonicMillis();
      if (left <= 0) return ETIMEDOUT;
      wait_ms = left > INT_MAX ? INT_MAX : static_cast<int>(left);
    }
    const int rc = poll(&p, 1, wait_ms);
    if (rc < 0 && errno == EINTR) continue;
    if (rc < 0) return errno;
    if (rc == 0) continue;  // the loop sees the deadline
    if (p.revents & POLLNVAL) return EBADF;
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(sock, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return errno;
    return error;
  }
}

}  // namespace

int HttpConnectSocket(int sock, const sockaddr_storage *address, int *timeout_secs) {
  if (*timeout_secs < 0) {
    errno = ETIMEDOUT;
    return UPNP_E_SOCKET_CONNECT;
  }
  const int flags = fcntl(sock, F_GETFL, 0);
  if (flags == -1 || fcntl(sock, F_SETFL, flags | O_NONBLOCK) == -1) return UPNP_E_SOCKET_CONNECT;
  const int budget = *timeout_secs;
  const long long start_ms = MonotonicMillis();
  const long long deadline_ms = budget > 0 ? start_ms + static_cast<long long>(budget) * 1000 : 0;
  const socklen_t address_length =
      address->ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
  int error = 0;
  if (connect(sock, reinterpret_cast<const sockaddr *>(address), address_length) != 0) {
    // An interrupted connect goes on in the background, like one in progress.
    error = errno == EINPROGRESS || errno == EINTR ? AwaitConnect(sock, deadline_ms) : errno;
  }
  if (fcntl(sock, F_SETFL, flags) == -1 && error == 0) error = errno;
  if (error != 0) {
    errno = error;
    return UPNP_E_SOCKET_CONNECT;
  }
  if (budget > 0) {
    // Whole seconds taken are drawn from the budget; a budget used up
    // becomes negative, never 0 (which would mean no limit).
    const long long left = budget - (MonotonicMillis() - start_ms) / 1000;
    *timeout_secs = left > 0 ? static_cast<int>(left) : -1;
  }
  return UPNP_E_SUCCESS;
}

void HttpResponseVersion(int request_major, int request_minor, int *response_major,
                         int *response_minor) {
  if (request_major > 1 || (request_major == 1 && request_minor > 0)) {
    *response_major = 1;
    *response_minor = 1;
  } else {
    *response_major = request_major;
    *response_minor = request_minor;
  }
}

int HttpFixUrl(const ParsedUri *in, ParsedUri *out) {
  static const char kRoot[] = "/";
  *out = *in;
  if (SpanEqualsNoCase(&out->scheme, "http") != 0 || out->host_port.text.length == 0) {
    return UPNP_E_INVALID_URL;
  }
  if (out->path_query.length == 0) {
    out->path_query.buf = kRoot;
    out->path_query.length = 1;
  }
  return UPNP_E_SUCCESS;
}

int HttpFixUrlString(const char *url, size_t length, ParsedUri *out) {
  ParsedUri parsed;
  if (url == nullptr || ParseUri(url, length, &parsed) != URI_PARSE_OK) return UPNP_E_INVALID_URL;
  return HttpFixUrl(&parsed, out);
}

int HttpConnect(const ParsedUri *destination, ParsedUri *fixed) {
  HttpFixUrl(destination, fixed);
  const sockaddr_storage &address = fixed->host_port.address;
  int sock = socket(address.ss_family, SOCK_STREAM, 0);
  if (sock < 0) return UPNP_E_OUTOF_SOCKET;
  int budget = kHttpDefaultTimeout;
  if (HttpConnectSocket(sock, &address, &budget) != UPNP_E_SUCCESS) {
    UPNP_LOG(LOG_CRITICAL, MOD_HTTP, "connect error: %d\n", errno);
    if (shutdown(sock, SHUT_RDWR) != 0) {
      UPNP_LOG(LOG_INFO, MOD_HTTP, "Error in shutdown: %s\n", strerror(errno));
    }
    close(sock);
    return UPNP_E_SOCKET_CONNECT;
  }
  return sock;
}

int HttpDownloadUrl(const char *url, int timeout_secs, char **document, size_t *doc_length,
                    char *content_type) {
  if (url == nullptr || document == nullptr || doc_length == nullptr) return UPNP_E_INVALID_PARAM;
  UPNP_LOG(LOG_INFO, MOD_HTTP, "DOWNLOAD URL : %s\n", url);
  ParsedUri fixed;
  const size_t url_length = strlen(url);
  int rc = HttpFixUrlString(url, url_length, &fixed);
  if (rc != UPNP_E_SUCCESS) return rc;

  const char *slashes = strstr(url, "//");
  if (slashes == nullptr) return UPNP_E_INVALID_URL;
  const char *host = slashes + 2;
  const char *host_end = strchr(host, '/');
  const size_t host_length =
      host_end != nullptr ? static_cast<size_t>(host_end - host) : strlen(host);
  UPNP_LOG(LOG_INFO, MOD_HTTP, "HOSTNAME : %.*s Length : %lu\n", static_cast<int>(host_length),
           host, static_cast<unsigned long>(host_length));

  MemBuffer request;
  MemBufferInit(&request);
  BufferGuard request_guard{&request};
  rc = HttpComposeMessage(&request, 1, 1, "QsbcDCUc", static_cast<int>(HTTP_METHOD_GET),
                          fixed.path_query.buf, fixed.path_query.length, "HOST: ", host,
                          host_length);
  if (rc != UPNP_E_SUCCESS) {
    UPNP_LOG(LOG_INFO, MOD_HTTP, "HTTP Makemessage failed\n");
    return rc;
  }
  UPNP_LOG(LOG_INFO, MOD_HTTP, "HTTP Buffer:\n%s\n----------END--------\n", request.buf);

  HttpParser response;
  rc = HttpExchangeRequest(&fixed, request.buf, request.length, HTTP_METHOD_GET, timeout_secs,
                           &response);
  MessageGuard response_guard{&response.msg};
  if (rc != UPNP_E_SUCCESS) return rc;

  UPNP_LOG(LOG_INFO, MOD_HTTP, "Response\n");
  HttpPrintMessage(&response.msg);
  if (content_type != nullptr) {
    MemSpan type;
    if (HttpFindHeader(&response.msg, HEADER_CONTENT_TYPE, &type) != nullptr) {
      size_t n = type.length < kHttpContentTypeSize - 1 ? type.length : kHttpContentTypeSize - 1;
      memcpy(content_type, type.buf, n);
      content_type[n] = '\0';
    } else {
      content_type[0] = '\0';
    }
  }

  HttpMessage &msg = response.msg;
  const size_t length = msg.entity.length;
  *doc_length = length;
  if (msg.status_code != 200) return msg.status_code;
  if (length == 0) {
    *document = nullptr;
    return 0;
  }
  // Hand the body over in the raw block itself: move it to the front and
  // shrink the block to the body and its NUL.
  const size_t offset = response.entity_start;
  const size_t raw_length = msg.raw.length;
  if (offset > raw_length || length > raw_length - offset) return UPNP_E_BAD_HTTPMSG;
  char *block = MemBufferDetach(&msg.raw);
  memmove(block, block + offset, length);
  block[length] = '\0';
  char *shrunk = length < raw_length ? static_cast<char *>(realloc(block, length + 1)) : nullptr;
  if (shrunk == nullptr) {
    UPNP_LOG(LOG_INFO, MOD_HTTP, "msg_length(%lu) <= *doc_length(%lu) or document is NULL",
             static_cast<unsigned long>(raw_length), static_cast<unsigned long>(length));
    shrunk = block;
  }
  *document = shrunk;
  return 0;
}

int HttpComposeStatusResponse(MemBuffer *buf, int status_code, int request_major, int request_minor,
                              const char *extra_lines) {
  int major = 1;
  int minor = 1;
  // A request without a usable version (none parsed, or a simple GET) is
  // answered at 1.1: there is no status line of version 0.
  if (request_major >= 1) HttpResponseVersion(request_major, request_minor, &major, &minor);
  if (extra_lines != nullptr && extra_lines[0] != '\0') {
    return HttpComposeMessage(buf, major, minor, "RSCsB", status_code, extra_lines, status_code);
  }
  return HttpComposeMessage(buf, major, minor, "RSCB", status_code, status_code);
}

int HttpSendStatusResponse(SocketInfo *info, int status_code, int request_major,
                           int request_minor) {
  MemBuffer buf;
  MemBufferInit(&buf);
  buf.size_inc = 70;
  BufferGuard guard{&buf};
  int rc = HttpComposeStatusResponse(&buf, status_code, request_major, request_minor, nullptr);
  if (rc != UPNP_E_SUCCESS) return rc;
  int budget = kHttpDefaultTimeout;
  return HttpWriteMessage(info, &budget, "b", buf.buf, buf.length);
}

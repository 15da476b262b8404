// gena_ctrlpt_send.cc - the SUBSCRIBE (new and renewal) and UNSUBSCRIBE
// exchanges of the control point with a publisher.
//
// Each call runs on its caller's thread with no lock held and touches no
// shared state except the exchange budget and the local address texts; a
// publisher that answers slowly, never, or with garbage costs the call its
// result code within the budget.
#include <arpa/inet.h>
#include <netinet/in.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "api/upnp_string.h"
#include "api/upnpapi.h"
#include "api/upnpdebug.h"
#include "gena/gena_ctrlpt.h"
#include "gena/gena_exchange.h"
#include "genlib/net/http/http_busy.h"
#include "genlib/net/http/httpparser.h"
#include "genlib/net/http/httpreadwrite.h"

namespace {

std::atomic<int> g_exchange_timeout{kHttpDefaultTimeout};

constexpr int kStatusOk = 200;

// Room of the duration text ("infinite" or a decimal number).
constexpr size_t kDurationTextSize = 25;

struct ResponseGuard {
  HttpParser *parser;
  ~ResponseGuard() { HttpMessageDestroy(&parser->msg); }
};

struct BufferGuard {
  MemBuffer *buf;
  ~BufferGuard() { MemBufferDestroy(buf); }
};

// The duration asked for: "infinite" when negative, at least the minimum.
bool DurationText(int duration, char *text, size_t size) {
  int n;
  if (duration < 0)
    n = std::snprintf(text, size, "infinite");
  else if (duration < GENA_MIN_SUBSCRIPTION_TIMEOUT)
    n = std::snprintf(text, size, "%d", GENA_MIN_SUBSCRIPTION_TIMEOUT);
  else
    n = std::snprintf(text, size, "%d", duration);
  return n > 0 && static_cast<size_t>(n) < size;
}

bool IsLinkLocal(const sockaddr_storage &address) {
  const auto *a6 = reinterpret_cast<const sockaddr_in6 *>(&address);
  return a6->sin6_addr.s6_addr[0] == 0xfe && (a6->sin6_addr.s6_addr[1] & 0xc0) == 0x80;
}

// Composes the request of a new subscription to the publisher at dest.
int ComposeNewSubscription(MemBuffer *request, const ParsedUri *dest, const char *duration) {
  if (dest->host_port.address.ss_family == AF_INET6) {
    const char *address = IsLinkLocal(dest->host_port.address) || ServerIpv6Global[0] == '\0'
                              ? ServerIpv6LinkLocal
                              : ServerIpv6Global;
    return HttpComposeMessage(request, 1, 1, "qsssdscscsscCc",
                              static_cast<int>(HTTP_METHOD_SUBSCRIBE), dest, "CALLBACK: <http://[",
                              address, "]:", static_cast<unsigned int>(ServerPortV6), "/>",
                              "NT: upnp:event", "TIMEOUT: Second-", duration);
  }
  return HttpComposeMessage(request, 1, 1, "qsssdscscsscCc",
                            static_cast<int>(HTTP_METHOD_SUBSCRIBE), dest, "CALLBACK: <http://",
                            ServerIpAddress, ":", static_cast<unsigned int>(ServerPortV4), "/>",
                            "NT: upnp:event", "TIMEOUT: Second-", duration);
}

// The granted duration of a TIMEOUT value: its number, -1 for infinite.
// False for any other value.
bool GrantedDuration(const MemSpan &value, int *granted) {
  int seconds = 0;
  if (HttpMatchString(value.buf, value.length, "%iSecond-%d%0", &seconds) == PS_OK) {
    *granted = seconds;
    return true;
  }
  if (SpanEqualsNoCase(&value, "Second-infinite") == 0) {
    *granted = -1;
    return true;
  }
  return false;
}

// The value of header id of msg when it is present and not empty.
bool NonEmptyHeader(HttpMessage *msg, int id, MemSpan *value) {
  return HttpFindHeader(msg, id, value) != nullptr && value->buf != nullptr && value->length > 0;
}

}  // namespace

int GenaSetExchangeTimeout(int seconds) {
  return g_exchange_timeout.exchange(seconds < 1 ? kHttpDefaultTimeout : seconds);
}

int GenaExchangeTimeout() { return g_exchange_timeout.load(); }

int GenaSendSubscribe(const UpnpString *url, int *duration, const UpnpString *renewalSid,
                      UpnpString *outSid, int *status) {
  UpnpString_clear(outSid);
  if (status != nullptr) *status = 0;
  const int asked = duration != nullptr ? *duration : GENA_MIN_SUBSCRIPTION_TIMEOUT;
  char duration_text[kDurationTextSize];
  if (!DurationText(asked, duration_text, sizeof duration_text)) return UPNP_E_OUTOF_MEMORY;

  ParsedUri dest;
  int rc = HttpFixUrlString(url->string, url->length, &dest);
  if (rc != UPNP_E_SUCCESS) return rc;

  MemBuffer request;
  MemBufferInit(&request);
  BufferGuard request_guard{&request};
  if (renewalSid != nullptr) {
    rc = HttpComposeMessage(&request, 1, 1, "qsscsscCc", static_cast<int>(HTTP_METHOD_SUBSCRIBE),
                            &dest, "SID: ", renewalSid->string, "TIMEOUT: Second-", duration_text);
  } else {
    rc = ComposeNewSubscription(&request, &dest, duration_text);
  }
  if (rc != UPNP_E_SUCCESS) return rc;

  HttpParser response;
  rc = HttpExchangeWithBusyRetry(GenaExchangeTimeout(), &response,
                                 [&](int budget, HttpParser *answer) {
                                   return GenaExchange(&dest, request.buf, request.length,
                                                       HTTP_METHOD_SUBSCRIBE, budget, answer);
                                 });
  ResponseGuard response_guard{&response};
  if (rc != UPNP_E_SUCCESS) return rc;
  if (status != nullptr) *status = response.msg.status_code;
  if (response.msg.status_code != kStatusOk)
    return HttpBusyResult(response.msg.status_code, UPNP_E_SUBSCRIBE_UNACCEPTED);

  MemSpan sid;
  MemSpan timeout;
  if (!NonEmptyHeader(&response.msg, HEADER_SID, &sid) ||
      !NonEmptyHeader(&response.msg, HEADER_TIMEOUT, &timeout))
    return UPNP_E_BAD_RESPONSE;
  int granted = 0;
  if (!GrantedDuration(timeout, &granted)) return UPNP_E_BAD_RESPONSE;
  // A SID holding a NUL byte could never be matched by a NOTIFY.
  if (std::memchr(sid.buf, '\0', sid.length) != nullptr) return UPNP_E_BAD_RESPONSE;
  if (UpnpString_set_StringN(outSid, sid.buf, sid.length) != 1) return UPNP_E_OUTOF_MEMORY;
  if (duration != nullptr) *duration = granted;
  return UPNP_E_SUCCESS;
}

int GenaSendUnsubscribe(const UpnpString *url, const UpnpString *sid, HttpParser *response) {
  // The response is initialised on every path, so the caller may always
  // destroy it.
  HttpParserInitResponse(response, HTTP_METHOD_UNSUBSCRIBE);
  ParsedUri dest;
  int rc = HttpFixUrlString(url->string, url->length, &dest);
  if (rc != UPNP_E_SUCCESS) return rc;
  MemBuffer request;
  MemBufferInit(&request);
  BufferGuard request_guard{&request};
  rc = HttpComposeMessage(&request, 1, 1, "qsscUCc", static_cast<int>(HTTP_METHOD_UNSUBSCRIBE),
                          &dest, "SID: ", sid->string);
  if (rc != UPNP_E_SUCCESS) return rc;
  HttpMessageDestroy(&response->msg);
  rc = HttpExchangeWithBusyRetry(
      GenaExchangeTimeout(), response, [&](int budget, HttpParser *answer) {
        return HttpExchangeRequest(&dest, request.buf, request.length, HTTP_METHOD_UNSUBSCRIBE,
                                   budget, answer);
      });
  if (rc != UPNP_E_SUCCESS) return rc;
  if (response->msg.status_code != kStatusOk)
    return HttpBusyResult(response->msg.status_code, UPNP_E_UNSUBSCRIBE_UNACCEPTED);
  return UPNP_E_SUCCESS;
}

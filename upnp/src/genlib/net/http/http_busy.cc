// http_busy.cc - result codes of 408 and 503, and the one retry of a 503.
#include "genlib/net/http/http_busy.h"

#include <chrono>
#include <thread>

#include "upnp.h"

namespace {

// Turns two busy statuses into result codes and wraps an exchange callback so that a 503 with a
// usable Retry-After is tried once more. The wait is read from the first answer, which is
// destroyed before the callback fills the same parser again.
constexpr int kRequestTimeout = 408;
constexpr int kServiceUnavailable = 503;

}  // namespace

int HttpBusyResult(int status, int fallback) {
  if (status == kRequestTimeout) return UPNP_E_TIMEDOUT;
  if (status == kServiceUnavailable) return UPNP_E_OUTOF_SOCKET;
  return fallback;
}

int HttpRetryAfterSeconds(HttpMessage *response) {
  if (response == nullptr || response->status_code != kServiceUnavailable) return -1;
  HttpHeader *header = HttpFindHeaderByName(response, "Retry-After");
  if (header == nullptr || header->value.buf == nullptr) return -1;
  const char *p = header->value.buf;
  const char *end = p + header->value.length;
  while (p < end && (*p == ' ' || *p == '\t')) ++p;
  int seconds = 0;
  bool digits = false;
  for (; p < end && *p >= '0' && *p <= '9'; ++p) {
    digits = true;
    seconds = seconds * 10 + (*p - '0');
    // Tested after each digit, so a long run of digits returns well before seconds could overflow:
    // "11" is refused at its second digit.
    if (seconds > kHttpMaxRetryAfter) return -1;
  }
  while (p < end && (*p == ' ' || *p == '\t')) ++p;
  // Trailing text is refused as well: "5 s" stops at the s, short of end.
  return digits && p == end ? seconds : -1;
}

int HttpExchangeWithBusyRetry(int budgetSeconds, HttpParser *response,
                              const std::function<int(int, HttpParser *)> &exchange) {
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  int rc = exchange(budgetSeconds, response);
  if (rc != UPNP_E_SUCCESS) return rc;
  const int wait = HttpRetryAfterSeconds(&response->msg);
  if (wait < 0) return rc;
  int left = 0;
  if (budgetSeconds > 0) {
    const auto spent =
        std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start).count();
    // A budget of 30 with 4 seconds spent and a wait of 1 leaves 25. A result of 0 must not reach
    // exchange, where it would mean no limit.
    left = budgetSeconds - static_cast<int>(spent) - wait;
    if (left < 1) return rc;  // the wait does not fit the call's time-out
  }
  HttpMessageDestroy(&response->msg);
  std::this_thread::sleep_for(std::chrono::seconds(wait));
  return exchange(left, response);
}

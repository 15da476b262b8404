// ssdp_ctrlpt.cc - the control point's searches: composing and sending the
// M-SEARCH, registering the search for the client and ending it with a
// time-out event MX seconds later.
#include "ssdp/ssdp_ctrlpt.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>

#include <cerrno>
#include <cstdarg>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "api/upnpapi.h"
#include "api/upnpdebug.h"
#include "ssdp/ssdp_search_record.h"
#include "ssdp/ssdp_server.h"
#include "ssdp/ssdp_target.h"
#include "thread_pool.h"
#include "timer_thread.h"

namespace {

constexpr const char kSsdpGroupV4[] = "239.255.255.250";
constexpr const char kSsdpGroupV6LinkLocal[] = "FF02::C";
constexpr int kSsdpPort = 1900;
// Every line of a request is formatted into a scratch buffer of this size.
constexpr size_t kLineSize = 300;
// Pause after each of the two sends of a search, milliseconds.
constexpr long kResendPauseMs = 100;

// Appends one formatted line to buffer (holding length characters).
// UPNP_E_INTERNAL_ERROR when the line does not fit the scratch buffer,
// UPNP_E_BUFFER_TOO_SMALL when the text and its terminator would reach size.
int AppendLine(char *buffer, size_t size, size_t *length, const char *format, ...)
    __attribute__((format(printf, 4, 5)));
int AppendLine(char *buffer, size_t size, size_t *length, const char *format, ...) {
  char line[kLineSize];
  va_list args;
  va_start(args, format);
  const int n = vsnprintf(line, sizeof line, format, args);
  va_end(args);
  if (n < 0 || static_cast<size_t>(n) >= sizeof line) return UPNP_E_INTERNAL_ERROR;
  const size_t add = static_cast<size_t>(n);
  if (*length + add + 1 >= size) return UPNP_E_BUFFER_TOO_SMALL;
  std::memcpy(buffer + *length, line, add + 1);
  *length += add;
  return UPNP_E_SUCCESS;
}

// A search's records, allocated before the handle lock is taken so that a
// failure leaves nothing registered; whatever is still held is freed when
// it goes out of scope.
struct SearchAllocation {
  SsdpSearchRecord *record = nullptr;
  int *timerId = nullptr;

  bool Make(const char *target, void *cookie, int kind) {
    record = static_cast<SsdpSearchRecord *>(std::calloc(1, sizeof(SsdpSearchRecord)));
    timerId = static_cast<int *>(std::malloc(sizeof(int)));
    if (record == nullptr || timerId == nullptr) return false;
    record->searchTarget = strdup(target);
    if (record->searchTarget == nullptr) return false;
    record->cookie = cookie;
    record->targetKind = kind;
    *timerId = NO_EVENT_ID;
    return true;
  }
  ~SearchAllocation() {
    if (record != nullptr) std::free(record->searchTarget);
    std::free(record);
    std::free(timerId);
  }
};

// Registers the search under the handle lock: arms its time-out on the SDK
// timer and appends its record to PendingSearches.  On success the list
// owns the record and the timer owns the id.
int RegisterSearch(SearchAllocation *search, int mx) {
  HandleWriteGuard lock;
  int handle = -1;
  HandleInfo *client = nullptr;
  if (FindClientHandle(&handle, &client) != HTYPE_CLIENT) return UPNP_E_INTERNAL_ERROR;
  PoolJob job;
  PoolJobInit(&job, SsdpSearchTimeoutJob, search->timerId);
  PoolJobSetFreeFunc(&job, std::free);
  PoolJobSetPriority(&job, PRIORITY_MED);
  if (TimerThreadSchedule(&SdkTimerThread, mx, TIMER_RELATIVE, &job, TIMER_SHORT_TERM,
                          search->timerId) != 0) {
    return UPNP_E_INTERNAL_ERROR;
  }
  const int id = *search->timerId;
  search->record->timeoutEventId = id;
  if (LinkedList_addTail(&client->PendingSearches, search->record) == nullptr) {
    // The time-out cannot have run yet (it waits for this lock): take it
    // back.  Should the timer have handed it over already, the job owns
    // its argument and, finding no search, only frees it.
    if (TimerThreadRemove(&SdkTimerThread, id, nullptr) != 0) search->timerId = nullptr;
    return UPNP_E_OUTOF_MEMORY;
  }
  search->record = nullptr;
  search->timerId = nullptr;
  return UPNP_E_SUCCESS;
}

// Waits a bounded time until sock is writable.  0, or -1 with errno set.
int WaitWritable(int sock) {
  struct pollfd p;
  p.fd = sock;
  p.events = POLLOUT;
  const auto end =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(SSDP_SEARCH_WRITABLE_WAIT_MS);
  for (;;) {
    p.revents = 0;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          end - std::chrono::steady_clock::now())
                          .count();
    const int n = poll(&p, 1, left > 0 ? static_cast<int>(left) : 0);
    if (n > 0) {
      if (p.revents & POLLOUT) return 0;
      errno = (p.revents & POLLNVAL) ? EBADF : EIO;
      return -1;
    }
    if (n == 0) {
      errno = ETIMEDOUT;
      return -1;
    }
    if (errno != EINTR) return -1;
  }
}

void PauseAfterSend() {
  struct timespec pause;
  pause.tv_sec = 0;
  pause.tv_nsec = kResendPauseMs * 1000000L;
  while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
  }
}

}  // namespace

int SsdpBuildSearchRequest(char *buffer, size_t size, int mx, const char *target, int family) {
  static const char kRequestLine[] = "M-SEARCH * HTTP/1.1\r\n";
  if (buffer == nullptr || sizeof kRequestLine > size) return UPNP_E_INTERNAL_ERROR;
  std::memcpy(buffer, kRequestLine, sizeof kRequestLine);
  size_t length = sizeof kRequestLine - 1;
  int rc;
  if (family == AF_INET)
    rc = AppendLine(buffer, size, &length, "HOST: %s:%d\r\n", kSsdpGroupV4, kSsdpPort);
  else if (family == AF_INET6)
    rc = AppendLine(buffer, size, &length, "HOST: [%s]:%d\r\n", kSsdpGroupV6LinkLocal, kSsdpPort);
  else
    rc = UPNP_E_INVALID_ARGUMENT;
  if (rc == UPNP_E_SUCCESS) rc = AppendLine(buffer, size, &length, "MAN: \"ssdp:discover\"\r\n");
  if (rc == UPNP_E_SUCCESS && mx > 0) rc = AppendLine(buffer, size, &length, "MX: %d\r\n", mx);
  if (rc == UPNP_E_SUCCESS && target != nullptr)
    rc = AppendLine(buffer, size, &length, "ST: %s\r\n", target);
  if (rc == UPNP_E_SUCCESS) rc = AppendLine(buffer, size, &length, "\r\n");
  return rc;
}

int SearchByTarget(int mx, const char *target, void *cookie) {
  const int kind = SsdpClassifyTarget(target);
  if (kind == TARGET_INVALID) return UPNP_E_INVALID_PARAM;
  UPNP_LOG(LOG_INFO, MOD_SSDP, "Inside SearchByTarget\n");
  if (mx < SSDP_SEARCH_MIN_MX) mx = SSDP_SEARCH_MIN_MX;
  if (mx > SSDP_SEARCH_MAX_MX) mx = SSDP_SEARCH_MAX_MX;

  char request[SSDP_SEARCH_REQUEST_SIZE];
  const int built = SsdpBuildSearchRequest(request, sizeof request, mx, target, AF_INET);
  if (built != UPNP_E_SUCCESS) return built;
  struct sockaddr_in destination;
  std::memset(&destination, 0, sizeof destination);
  destination.sin_family = AF_INET;
  destination.sin_port = htons(kSsdpPort);
  inet_pton(AF_INET, kSsdpGroupV4, &destination.sin_addr);

  {
    SearchAllocation search;
    if (!search.Make(target, cookie, kind)) return UPNP_E_OUTOF_MEMORY;
    const int registered = RegisterSearch(&search, mx);
    if (registered != UPNP_E_SUCCESS) return registered;
  }

  // From here on no lock is held: the search is registered and its
  // time-out armed, whatever happens to the sends.
  const int sock = SsdpRequestSocketV4.load();
  if (sock < 0) return 1;
  struct in_addr interfaceAddr;
  if (inet_pton(AF_INET, ServerIpAddress, &interfaceAddr) == 1)
    (void)setsockopt(sock, IPPROTO_IP, IP_MULTICAST_IF, &interfaceAddr, sizeof interfaceAddr);
  if (WaitWritable(sock) != 0) {
    // The socket belongs to the mini server, which closes it when it stops.
    char err[128];
    UPNP_LOG(LOG_INFO, MOD_SSDP, "SSDP_LIB: Error in select(): %s\n",
             strerror_r(errno, err, sizeof err));
    return UPNP_E_INTERNAL_ERROR;
  }
  const size_t length = std::strlen(request);
  for (int i = 0; i < 2; ++i) {
    UPNP_LOG(LOG_INFO, MOD_SSDP, ">>> SSDP SEND M-SEARCH >>>\n%s\n", request);
    (void)sendto(sock, request, length, MSG_NOSIGNAL | MSG_DONTWAIT,
                 reinterpret_cast<const struct sockaddr *>(&destination), sizeof destination);
    PauseAfterSend();
  }
  return 1;
}

void SsdpSearchTimeoutJob(void *arg) {
  int *timerId = static_cast<int *>(arg);
  HandleWriteGuard lock;
  int handle = -1;
  HandleInfo *client = nullptr;
  if (FindClientHandle(&handle, &client) != HTYPE_CLIENT) {
    lock.Unlock();
    std::free(timerId);
    return;
  }
  // The id was written under this lock by the search that armed the timer.
  const int id = *timerId;
  bool found = false;
  void *cookie = nullptr;
  LinkedList *searches = &client->PendingSearches;
  for (ListNode *node = LinkedList_head(searches); node != nullptr;
       node = LinkedList_next(searches, node)) {
    auto *record = static_cast<SsdpSearchRecord *>(node->item);
    if (record->timeoutEventId != id) continue;
    cookie = record->cookie;
    std::free(record->searchTarget);
    std::free(record);
    LinkedList_remove(searches, node, 0);
    found = true;
    break;
  }
  const UpnpEventCallback callback = client->Callback;
  lock.Unlock();
  if (found) callback(UPNP_EV_SEARCH_TIMEOUT, nullptr, cookie);
  std::free(timerId);
}

void SsdpDeliverSearchResult(void *arg) {
  auto *result = static_cast<SsdpSearchResultRecord *>(arg);
  result->callback(UPNP_EV_SEARCH_RESULT, &result->param, result->cookie);
  std::free(result);
}

// Fuzz target: arbitrary datagrams through SSDP reception into the control
// point, as read from the request socket (first byte odd: a response to an
// M-SEARCH) or from the SSDP socket (first byte even: a request).  A client
// is registered with a running search of every kind, so advertisements
// reach its callback and responses are matched and delivered as results on
// the receive pool.  Every record the callback sees must be well formed:
// terminated fields of at most 179 characters, ErrCode 0, and for alive
// advertisements and results a location and a positive max-age.
#include <sys/socket.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "api/upnpapi.h"
#include "common/ssdp_datagram_input.h"
#include "ssdp/ssdp_ctrlpt.h"
#include "ssdp/ssdp_server.h"

namespace {

void CheckText(const char *field) {
  if (strnlen(field, UPNP_LINE_SIZE) >= UPNP_LINE_SIZE) abort();
}

int Callback(int type, void *event, void *cookie) {
  if (type == UPNP_EV_SEARCH_TIMEOUT) {
    // The cookie is the search's target: search again, for long runs.
    if (event != nullptr ||
        SearchByTarget(SSDP_SEARCH_MAX_MX, static_cast<const char *>(cookie), cookie) != 1)
      abort();
    return 0;
  }
  if (type != UPNP_EV_ADVERTISEMENT_ALIVE && type != UPNP_EV_ADVERTISEMENT_BYEBYE &&
      type != UPNP_EV_SEARCH_RESULT)
    abort();
  const auto *r = static_cast<const DiscoveryRecord *>(event);
  if (r == nullptr || r->ErrCode != 0) abort();
  for (const char *f : {r->DeviceUdn, r->DeviceType, r->ServiceType, r->ServiceVersion, r->Location,
                        r->Server, r->Date, r->Ext})
    CheckText(f);
  if (r->ServiceVersion[0] != '\0') abort();
  if (type != UPNP_EV_ADVERTISEMENT_BYEBYE && (r->Location[0] == '\0' || r->MaxAge <= 0)) abort();
  if (r->DeviceUdn[0] == '\0' && r->DeviceType[0] == '\0' && r->ServiceType[0] == '\0') abort();
  return 0;
}

// Waits until the receive pool (one worker) has run every job queued so far.
struct Drain {
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
};

void DrainJob(void *arg) {
  auto *d = static_cast<Drain *>(arg);
  std::lock_guard<std::mutex> lock(d->m);
  d->done = true;
  d->cv.notify_all();
}

void DrainReceivePool() {
  Drain drain;
  PoolJob job;
  PoolJobInit(&job, DrainJob, &drain);
  if (ThreadPoolSubmit(&RecvThreadPool, &job, nullptr) != 0) return;
  std::unique_lock<std::mutex> lock(drain.m);
  drain.cv.wait(lock, [&] { return drain.done; });
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  // The debug log writes to standard output when no log file is open;
  // libFuzzer reports on standard error.
  if (std::freopen("/dev/null", "w", stdout) == nullptr) return 0;
  HandleLock.Init();
  ThreadPoolAttr attr;
  ThreadPoolAttrInit(&attr);
  attr.minWorkers = 1;
  attr.maxWorkers = 1;
  if (ThreadPoolCreate(&RecvThreadPool, &attr) != 0) abort();
  ThreadPoolAttrInit(&attr);
  attr.minWorkers = 2;
  if (ThreadPoolCreate(&SendThreadPool, &attr) != 0) abort();
  if (TimerThreadStart(&SdkTimerThread, &SendThreadPool) != 0) abort();
  auto *client = static_cast<HandleInfo *>(calloc(1, sizeof(HandleInfo)));
  client->HType = HTYPE_CLIENT;
  client->Callback = Callback;
  LinkedList_init(&client->PendingSearches, nullptr, nullptr);
  HandleTable[1] = client;
  ClientRegistered = 1;
  // Searches that are renewed when they end (no socket: nothing is sent).
  static const char *const kTargets[] = {"ssdp:all",
                                         "upnp:rootdevice",
                                         "uuid:fuzz-1",
                                         "urn:schemas-upnp-org:device:Light:1",
                                         "urn:schemas-upnp-org:device:Light",
                                         "urn:schemas-upnp-org:service:SwitchPower:1"};
  for (const char *target : kTargets)
    if (SearchByTarget(SSDP_SEARCH_MAX_MX, target, const_cast<char *>(target)) != 1) abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0 || size >= SSDP_BUFFER_SIZE) return 0;
  sockaddr_storage source{};
  source.ss_family = AF_INET;
  SsdpDatagram *datagram =
      NewSsdpDatagram(reinterpret_cast<const char *>(data + 1), size - 1, data[0] & 1, source);
  if (datagram == nullptr) return 0;
  SsdpHandleDatagram(datagram);  // frees the datagram
  DrainReceivePool();
  return 0;
}

// miniserver_connection.cc - the handler slots, dispatch by method, and the
// jobs that serve the complete requests handed over by the loop.
#include <fcntl.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <new>
#include <vector>

#include "api/upnpdebug.h"
#include "api/upnpapi.h"
#include "genlib/miniserver/miniserver.h"
#include "genlib/miniserver/miniserver_intake.h"
#include "genlib/miniserver/miniserver_internal.h"
#include "genlib/net/http/httpparser.h"
#include "genlib/net/http/httpreadwrite.h"
#include "genlib/net/http/web_send_loop.h"
#include "genlib/net/http/web_transfer.h"
#include "genlib/net/http/webserver.h"
#include "genlib/reactor/server_loop.h"
#include "mutex_guard.h"
#include "platform/platform.h"
#include "thread_pool.h"
#include "upnp.h"

namespace {

constexpr int kDefaultRequestTimeout = 30;
constexpr int kInternalServerError = 500;

std::atomic<MiniServerHandler> g_get_handler{nullptr};
std::atomic<MiniServerHandler> g_soap_handler{nullptr};
std::atomic<MiniServerHandler> g_gena_handler{nullptr};
std::atomic<int> g_request_timeout{kDefaultRequestTimeout};

}  // namespace

void MiniServerSetGetHandler(MiniServerHandler handler) { g_get_handler.store(handler); }
void MiniServerSetSoapHandler(MiniServerHandler handler) { g_soap_handler.store(handler); }
void MiniServerSetGenaHandler(MiniServerHandler handler) { g_gena_handler.store(handler); }

int MiniServerRequestTimeout() { return g_request_timeout.load(); }

void MiniServerSetRequestTimeout(int seconds) {
  g_request_timeout.store(seconds < 1 ? kDefaultRequestTimeout : seconds);
}

int MiniServerDispatch(HttpParser *parser, SocketInfo *info) {
  HttpMessage *request = &parser->msg;
  MiniServerHandler handler = nullptr;
  switch (request->method) {
    case HTTP_METHOD_MPOST:
    case HTTP_METHOD_SOAPPOST:
      handler = g_soap_handler.load();
      break;
    case HTTP_METHOD_SUBSCRIBE:
    case HTTP_METHOD_UNSUBSCRIBE:
    case HTTP_METHOD_NOTIFY:
      UPNP_LOG(LOG_INFO, MOD_MSERV, "miniserver %d: got GENA msg\n", info->socket);
      handler = g_gena_handler.load();
      break;
    case HTTP_METHOD_POST:
    case HTTP_METHOD_GET:
    case HTTP_METHOD_HEAD:
    case HTTP_METHOD_SIMPLEGET:
      handler = g_get_handler.load();
      break;
    default:  // M-SEARCH over TCP, unknown methods
      break;
  }
  if (handler == nullptr) return kInternalServerError;
  handler(parser, request, info);
  return 0;
}

namespace {

// Complete requests waiting for a worker, oldest first (linked through
// their list fields, which the loop no longer uses), and the drain jobs:
// each takes requests until none is left, then waits a short while on
// g_ready_changed for the next one before it gives its worker back, so a
// busy server hands a request to a waiting worker without a pool
// submission; it wakes another worker only when every drain job is serving
// and a request waits.
Mutex g_ready_mutex;
std::condition_variable g_ready_changed;
IntakeConnection *g_ready_front GUARDED_BY(g_ready_mutex) = nullptr;
IntakeConnection *g_ready_back GUARDED_BY(g_ready_mutex) = nullptr;
int g_ready_count GUARDED_BY(g_ready_mutex) = 0;
int g_drainers GUARDED_BY(g_ready_mutex) = 0;  // drain jobs submitted and not yet ended
int g_serving GUARDED_BY(g_ready_mutex) = 0;   // drain jobs serving a request now
int g_parked GUARDED_BY(g_ready_mutex) = 0;    // drain jobs waiting for a request
bool g_park GUARDED_BY(g_ready_mutex) = true;  // false while the loop is not running: nobody waits

// How long a drain job with nothing to serve waits for a request, and how
// long a request waits for a job that is serving before a waiting job is
// woken for it.
constexpr auto kParkTime = std::chrono::milliseconds(200);
constexpr auto kNudgeTime = std::chrono::milliseconds(1);

// A drain job that has served a request and finds none waiting first spins
// for the next one a short while (kSpinTime) before it parks: a loop that
// hands requests over one at a time then finds it awake, with no sleeping
// thread to wake and schedule.  One job spins at a time, and only on a
// processor nobody else needs: the processors the server may run on, less
// one for each loop and one for each job serving, must leave one.  Once a
// spin went by in vain no job spins, until a request is handed over within
// kSpinTime of the end of the last one served (requests come that close
// together again).
constexpr auto kSpinTime = std::chrono::microseconds(150);
// Pause hints between two looks at the clock while spinning.
constexpr int kSpinsPerClockRead = 32;
int g_spinning GUARDED_BY(g_ready_mutex) = 0;          // drain jobs spinning now
bool g_spin_pays GUARDED_BY(g_ready_mutex) = true;     // the last spin caught a request
int g_spare_processors GUARDED_BY(g_ready_mutex) = 0;  // processors less the loops
// When a drain job last finished serving a request.
std::chrono::steady_clock::time_point g_served_at GUARDED_BY(g_ready_mutex){};
// g_ready_count as last set under the mutex, for the spinning job to watch
// without it.
std::atomic<int> g_ready_seen{0};

void SetReadyCount(int count) REQUIRES(g_ready_mutex) {
  g_ready_count = count;
  g_ready_seen.store(count, std::memory_order_release);
}

IntakeConnection *PopReady() REQUIRES(g_ready_mutex) {
  IntakeConnection *c = g_ready_front;
  if (c == nullptr) return nullptr;
  g_ready_front = c->next;
  if (g_ready_front == nullptr) g_ready_back = nullptr;
  c->next = nullptr;
  SetReadyCount(g_ready_count - 1);
  return c;
}

// Without the mutex: true once a request waits, false after kSpinTime.
// Between looks at the clock the processor is offered to any other thread
// that waits for it (the loop first of all).
bool SpinForRequest() {
  const auto until = std::chrono::steady_clock::now() + kSpinTime;
  for (;;) {
    for (int i = 0; i < kSpinsPerClockRead; ++i) {
      if (g_ready_seen.load(std::memory_order_acquire) > 0) return true;
      PlatformSpinPause();
    }
    if (std::chrono::steady_clock::now() >= until) return false;
    sched_yield();
  }
}

void Release(IntakeConnection *c) {
  if (c->sock >= 0) close(c->sock);
  HttpMessageDestroy(&c->parser.msg);
  delete c;
}

// Frees a served connection record and its request.
void ReleaseServed(void *owner) {
  IntakeConnection *c = static_cast<IntakeConnection *>(owner);
  HttpMessageDestroy(&c->parser.msg);
  delete c;
}

// Gives the rest of the answer to the loop to be written; where the loop
// cannot take it, writes it here under the request budget.
void FinishAnswer(SocketInfo *info, SocketAnswer *answer) {
  info->answer = nullptr;
  if (info->socket < 0 || answer->failed || answer->rest.empty()) return;
  std::unique_ptr<WebTransfer> transfer(new (std::nothrow) WebTransfer);
  // Bytes alone: the loop writes them with MSG_DONTWAIT, the socket stays
  // blocking.
  if (transfer != nullptr && transfer->Queue(answer->rest.data(), answer->rest.size()) &&
      WebSendLoopAdopt(info->socket, &transfer, MiniServerRequestTimeout())) {
    info->socket = -1;  // the loop's now
    return;
  }
  // Never waits on the loop's own thread: the answer is cut instead.
  if (ServerLoopOnLoopThread()) return;
  int budget = MiniServerRequestTimeout();
  SocketWrite(info, answer->rest.data(), answer->rest.size(), &budget);
}

// Serves one request: dispatch, a status answer when no handler gave one,
// close, free.  The handler's writes never wait: what the socket does not
// take at once is finished by the loop.
void Serve(IntakeConnection *c) {
  const int sock = c->sock;
  SocketInfo info;
  SocketInfoInitWithPeer(&info, sock, &c->peer);
  SocketAnswer answer;
  answer.request_owner = c;
  answer.release_request = ReleaseServed;
  info.answer = &answer;
  c->sock = -1;  // info owns the socket now

  HttpParser *parser = &c->parser;
  UPNP_LOG(LOG_INFO, MOD_HTTP, "<<< (RECVD) <<<\n%s\n-----------------\n",
           parser->msg.raw.buf != nullptr ? parser->msg.raw.buf : "");
  HttpPrintMessage(&parser->msg);
  UPNP_LOG(LOG_INFO, MOD_MSERV, "miniserver %d: PROCESSING...\n", sock);
  const int status = MiniServerDispatch(parser, &info);
  if (status > 0) {
    HttpSendStatusResponse(&info, status, parser->msg.major_version, parser->msg.minor_version);
  }
  FinishAnswer(&info, &answer);
  SocketInfoClose(&info, SHUT_RDWR);
  if (answer.request_owner != nullptr) ReleaseServed(c);
  UPNP_LOG(LOG_INFO, MOD_MSERV, "miniserver %d: COMPLETE\n", sock);
}

// Pool job: serves waiting requests until none has come for kParkTime.
void DrainRequests(void *) {
  MutexLock lock(g_ready_mutex);
  bool may_spin = false;  // a request was served since the last spin
  for (;;) {
    IntakeConnection *c = PopReady();
    if (c == nullptr) {
      if (!g_park) break;
      if (may_spin && g_spin_pays && g_spinning == 0 && g_serving < g_spare_processors) {
        may_spin = false;
        ++g_spinning;
        lock.Unlock();
        const bool came = SpinForRequest();
        lock.Lock();
        --g_spinning;
        if (!came && g_ready_front == nullptr) g_spin_pays = false;
        continue;
      }
      ++g_parked;
      const auto deadline = std::chrono::steady_clock::now() + kParkTime;
      bool woken = true;
      while (g_ready_front == nullptr && g_park) {
        if (!lock.WaitUntil(g_ready_changed, deadline)) {
          woken = g_ready_front != nullptr || !g_park;
          break;
        }
      }
      --g_parked;
      if (!woken) break;
      if (!g_spin_pays && g_ready_front != nullptr &&
          g_ready_front->queued_at - g_served_at < kSpinTime) {
        g_spin_pays = true;
      }
      continue;
    }
    ++g_serving;
    lock.Unlock();
    Serve(c);
    const auto served_at = std::chrono::steady_clock::now();
    lock.Lock();
    --g_serving;
    if (served_at > g_served_at) g_served_at = served_at;
    may_spin = true;
  }
  --g_drainers;
}

// Pool free function of a drain job dropped without running (the pool is
// being destroyed): the last one releases what still waits.
void DropDrainJob(void *) {
  IntakeConnection *left = nullptr;
  {
    MutexLock lock(g_ready_mutex);
    if (--g_drainers == 0) {
      left = g_ready_front;
      g_ready_front = g_ready_back = nullptr;
      SetReadyCount(0);
    }
  }
  while (left != nullptr) {
    IntakeConnection *next = left->next;
    Release(left);
    left = next;
  }
}

}  // namespace

bool MiniServerServeInPlace(IntakeConnection *c) {
  if (g_get_handler.load() != WebServerProcessRequest) return false;
  if (!WebServerAnswersAlone(&c->parser.msg)) return false;
  c->next = nullptr;
  Serve(c);
  return true;
}

int MiniServerNudgeDrainers() {
  int wake = 0;
  int next_ms = -1;
  {
    MutexLock lock(g_ready_mutex);
    if (g_ready_front == nullptr || g_parked == 0) return -1;
    const auto waited = std::chrono::steady_clock::now() - g_ready_front->queued_at;
    if (waited >= kNudgeTime) {
      wake = std::min(g_ready_count, g_parked);
      next_ms = std::chrono::duration_cast<std::chrono::milliseconds>(kNudgeTime).count();
    } else {
      next_ms = static_cast<int>(
          std::chrono::ceil<std::chrono::milliseconds>(kNudgeTime - waited).count());
    }
  }
  for (int i = 0; i < wake; ++i) g_ready_changed.notify_one();
  return next_ms;
}

void MiniServerParkDrainers(bool park) {
  const int spare = park ? PlatformUsableProcessors() - MiniServerLoopCount() : 0;
  {
    MutexLock lock(g_ready_mutex);
    g_park = park;
    g_spare_processors = spare;
  }
  if (!park) g_ready_changed.notify_all();
}

void MiniServerQueueRequests(std::vector<IntakeConnection *> *batch, int pending_bound,
                             std::vector<IntakeConnection *> *refused) {
  int jobs = 0;
  int wake = 0;
  const auto now = std::chrono::steady_clock::now();
  {
    MutexLock lock(g_ready_mutex);
    int queued = 0;
    for (IntakeConnection *c : *batch) {
      if (g_ready_count >= pending_bound) {
        refused->push_back(c);
        continue;
      }
      c->next = nullptr;
      c->queued_at = now;
      if (g_ready_back != nullptr)
        g_ready_back->next = c;
      else
        g_ready_front = c;
      g_ready_back = c;
      SetReadyCount(g_ready_count + 1);
      ++queued;
    }
    // Every waiting request has a drain job on its way that is not serving.
    // Each job serving or spinning now takes one when it is done, mostly
    // before a parked one would be up: parked ones are woken only for the
    // requests beyond those (after the lock is released, so that they do not
    // wake into a held mutex), and by the loop's nudge for a request that
    // waited.
    wake = std::min({queued, g_parked, std::max(0, g_ready_count - g_serving - g_spinning)});
    const int idle = g_drainers - g_serving;
    if (g_ready_count > idle) jobs = g_ready_count - idle;
    g_drainers += jobs;
  }
  batch->clear();
  for (int i = 0; i < wake; ++i) g_ready_changed.notify_one();
  int failed = 0;
  for (int i = 0; i < jobs; ++i) {
    PoolJob job;
    PoolJobInit(&job, DrainRequests, nullptr);
    PoolJobSetPriority(&job, PRIORITY_MED);
    PoolJobSetFreeFunc(&job, DropDrainJob);
    if (ThreadPoolSubmit(&MiniServerThreadPool, &job, nullptr) != 0) failed = jobs - i;
    if (failed != 0) break;
  }
  if (failed == 0) return;
  MutexLock lock(g_ready_mutex);
  g_drainers -= failed;
  // A drain job serves requests until none is left: while one exists, every
  // waiting request is served.  With none, the waiting ones are refused.
  if (g_drainers > 0) return;
  while (IntakeConnection *c = PopReady()) refused->push_back(c);
}

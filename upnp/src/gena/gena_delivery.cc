// gena_delivery.cc - event delivery on the mini server's loop: every NOTIFY
// in flight over non-blocking sockets watched by that loop's reactor, one
// deadline per delivery phase.
//
// A delivery passes through these phases:
//   delayed     waits for its start time (the initial event's pause)
//   waiting     waits for a connection slot (the sockets in flight are
//               bounded by the descriptor limit)
//   connecting  a non-blocking connect to the current URL, bounded by the
//               URL's share of what is left of the budget, so that later URLs
//               are still tried when one cannot be reached
//   sending     the NOTIFY request, bounded by the end of the budget
//   receiving   the answer up to the end of its headers, likewise
// A URL that cannot be reached, or whose exchange fails, hands the delivery
// to the next URL while budget is left; the answer's status ends it.
// Finished deliveries are reported to GenaNotifyDone in batches, without the
// engine's lock.
//
// Waiting deliveries are served by class, then by callback host: first the
// subscribers whose last delivery was answered, then those that were never
// answered yet, then those whose deliveries keep failing; within a class the
// hosts with deliveries waiting take turns.  The never-answered and the
// failing together hold at most three quarters of the connection slots and
// the failing alone at most a quarter, so a subscriber that answers always
// finds a slot soon, whatever the others do; and while the limits hold
// every slot, a callback host with nothing in flight still gets one
// delivery started.  A failing subscriber's
// delivery also gets a shorter budget, halved with each failure in a row
// down to kMinFailingBudget.
//
// The loop: everything but Submit and Stop runs on the mini server's first
// loop (ServerLoopPost).  Submissions gather in a chain under the engine's
// lock and one posted task, the pump, takes them, starts what may start and
// reports what finished; the socket events, the deadlines (a reactor
// timer set for the earliest, see Arm) and the pump all run there, one at
// a time.
// Deliveries are freed only by the pump (and the cut), which runs after the
// socket events of its batch, so no event of the batch names a freed one.
// When the loop stops (UpnpFinish, or the mini server's stop), its stop hook
// cuts every delivery; each socket is one descriptor of the loop's delivery
// share (ServerLoopTakeDescriptors).
#include "gena/gena_delivery.h"

#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <new>
#include <string>
#include <unordered_map>

#include "api/upnpdebug.h"
#include "gena/gena_device.h"
#include "genlib/net/http/httpparser.h"
#include "genlib/net/http/httpreadwrite.h"
#include "genlib/reactor/reactor.h"
#include "genlib/reactor/server_loop.h"
#include "genlib/service_table/device_subscription.h"
#include "mutex_guard.h"

namespace {

using Clock = std::chrono::steady_clock;

std::atomic<int> g_budget_secs{GENA_DEFAULT_NOTIFY_TIMEOUT};

// The least time a URL's connect is given while that much budget is left.
constexpr auto kMinConnectShare = std::chrono::milliseconds(500);
// When no socket can be had and nothing is in flight, the wait before the
// next try.
constexpr auto kNoSocketRetry = std::chrono::milliseconds(100);
// Longest answer head read before the answer counts as malformed.
constexpr size_t kMaxAnswerHead = 64 * 1024;
// Bounds of the number of sockets in flight (a quarter of the descriptor
// limit between these).
constexpr long kMinSlots = 8;
constexpr long kMaxSlots = 1024;
// Finished deliveries reported to GenaNotifyDone at a time.
constexpr size_t kReportBatch = 64;
// Hosts looked at for one with nothing in flight, per start.
constexpr size_t kIdleHostScan = 256;
// Least budget of a failing subscriber's delivery.
constexpr auto kMinFailingBudget = std::chrono::milliseconds(1000);

enum class Phase { kDelayed, kWaiting, kConnecting, kSending, kReceiving, kFinished };

// Delivery classes, served in this order.
enum Class { kAnswering = 0, kUnproven = 1, kFailing = 2, kClasses = 3 };

// One NOTIFY on its way; the loop's handler of its socket.
struct Delivery final : public ReactorHandler {
  NotifyEvent *event = nullptr;  // owned
  char sid[UPNP_SID_SIZE] = {};
  int32_t seq = 0;
  int failures = 0;          // the subscriber's failed deliveries in a row
  Class klass = kAnswering;  // chosen from its health at submission
  std::string host;          // address bytes of the first URL's host
  UrlList urls{};            // owned copy
  int url = -1;              // index of the URL being tried
  Phase phase = Phase::kDelayed;
  Clock::time_point notBefore;
  Clock::time_point budgetEnd;
  bool active = false;  // holds a connection slot
  int fd = -1;
  std::string middle;   // headers, SID, SEQ and the empty line
  std::string request;  // the whole NOTIFY for the current URL
  size_t sent = 0;
  HttpParser parser;
  bool parsing = false;
  int result = UPNP_E_SOCKET_CONNECT;  // of the last URL tried
  std::multimap<Clock::time_point, Delivery *>::iterator timer;
  bool timed = false;
  Delivery *next = nullptr;  // incoming, waiting or finished chain
  Delivery *livePrev = nullptr;
  Delivery *liveNext = nullptr;

  ~Delivery() override {
    if (parsing) HttpMessageDestroy(&parser.msg);
    UrlListFree(&urls);
  }
  void OnEvents(uint32_t events) override;
};

// A first-in first-out chain through Delivery::next.
struct Chain {
  Delivery *head = nullptr;
  Delivery *tail = nullptr;
  bool empty() const { return head == nullptr; }
  void PushBack(Delivery *d) {
    d->next = nullptr;
    if (tail != nullptr)
      tail->next = d;
    else
      head = d;
    tail = d;
  }
  void PushFront(Delivery *d) {
    d->next = head;
    head = d;
    if (tail == nullptr) tail = d;
  }
  Delivery *PopFront() {
    Delivery *d = head;
    if (d != nullptr) {
      head = d->next;
      if (head == nullptr) tail = nullptr;
      d->next = nullptr;
    }
    return d;
  }
};

// Waiting deliveries of one class: a chain per callback host, and the hosts
// with a delivery waiting in the order they take turns.
class HostQueues {
 public:
  bool empty() const { return size_ == 0; }
  // Appends d to its host's chain (front: puts it first, its host next).
  void Push(Delivery *d, bool front) {
    auto it = hosts_.find(d->host);
    if (it == hosts_.end()) {
      it = hosts_.emplace(d->host, Chain()).first;
      if (front)
        turns_.push_front(d->host);
      else
        turns_.push_back(d->host);
    } else if (front) {
      // Its host goes first: move it to the front of the turns.
      for (auto t = turns_.begin(); t != turns_.end(); ++t) {
        if (*t == d->host) {
          turns_.erase(t);
          break;
        }
      }
      turns_.push_front(d->host);
    }
    if (front)
      it->second.PushFront(d);
    else
      it->second.PushBack(d);
    ++size_;
  }
  // The first delivery of the host whose turn it is; the host goes to the
  // back of the turns while it has more.
  Delivery *Pop() {
    if (turns_.empty()) return nullptr;
    const std::string host = turns_.front();
    turns_.pop_front();
    auto it = hosts_.find(host);
    Delivery *d = it->second.PopFront();
    if (it->second.empty())
      hosts_.erase(it);
    else
      turns_.push_back(host);
    --size_;
    return d;
  }
  // Like Pop, for the first host among the next maxScan in turn for which
  // pick(host) holds; null when none does.
  template <class Pick>
  Delivery *PopFirst(Pick pick, size_t maxScan) {
    size_t scanned = 0;
    for (auto t = turns_.begin(); t != turns_.end() && scanned < maxScan; ++t, ++scanned) {
      if (!pick(*t)) continue;
      const std::string host = *t;
      turns_.erase(t);
      auto it = hosts_.find(host);
      Delivery *d = it->second.PopFront();
      if (it->second.empty())
        hosts_.erase(it);
      else
        turns_.push_back(host);
      --size_;
      return d;
    }
    return nullptr;
  }
  void Clear() {
    hosts_.clear();
    turns_.clear();
    size_ = 0;
  }

 private:
  std::unordered_map<std::string, Chain> hosts_;
  std::deque<std::string> turns_;
  size_t size_ = 0;
};

int ResultOfStatus(int status) {
  if (status == 200) return UPNP_E_SUCCESS;
  if (status == 412) return GENA_E_NOTIFY_REJECTED;
  return UPNP_E_NOTIFY_UNACCEPTED;
}

// Sockets in flight at most: a quarter of the descriptor limit, within
// [kMinSlots, kMaxSlots].
long SlotsFromLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return kMaxSlots;
  return std::min(kMaxSlots, std::max(kMinSlots, static_cast<long>(limit.rlim_cur / 4)));
}

class Engine {
 public:
  int Submit(Delivery *d);
  void Stop();
  void OnEvent(Delivery *d, uint32_t events);

 private:
  static void PumpTask(void *arg);
  static void PumpDropped(void *arg);
  static void StopTask(void *arg);
  static void StopDropped(void *arg);
  static void TimerFired(void *arg);
  static void LoopStopped();

  void Pump();
  void Kick();
  void Arm();
  void Take(Delivery *incoming);
  void StartWaiting();
  bool CanStart() const;
  void Activate(Delivery *d);
  bool ClassMayStart(int klass) const;
  void TakeSlot(Delivery *d);
  void GiveSlot(Delivery *d);
  void NextUrl(Delivery *d);
  bool Compose(Delivery *d, const ParsedUri *url);
  void Send(Delivery *d);
  void Receive(Delivery *d);
  void Expire(Clock::time_point now);
  void Finish(Delivery *d, int result);
  void UrlFailed(Delivery *d, int result);
  void CloseSocket(Delivery *d);
  bool SetTimer(Delivery *d, Clock::time_point when);
  void ClearTimer(Delivery *d);
  void Report();
  void Release(Delivery *d);
  void Cleanup();
  void StopDone();

  // Shared with submitters.
  Mutex mutex_ ACQUIRED_AFTER(HandleLock);
  Chain incoming_ GUARDED_BY(mutex_);
  bool pumpPosted_ GUARDED_BY(mutex_) = false;  // a pump is queued on the loop
  bool detached_ GUARDED_BY(mutex_) = false;    // the loop it was queued on stopped
  bool hooked_ GUARDED_BY(mutex_) = false;      // the stop hook is registered
  bool stopping_ GUARDED_BY(mutex_) = false;    // Stop keeps submissions out
  bool stopDone_ GUARDED_BY(mutex_) = false;
  std::condition_variable stopChanged_;

  // The loop thread's own.
  Reactor *reactor_ = nullptr;  // the loop the deliveries are on
  bool started_ = false;        // slots_ taken for this run of the loop
  // The one reactor timer set for the earliest deadline (0: none), and its
  // due time.
  uint64_t timer_ = 0;
  int64_t timerDue_ = 0;
  std::multimap<Clock::time_point, Delivery *> timers_;
  HostQueues waiting_[kClasses];
  long classInFlight_[kClasses] = {};
  std::unordered_map<std::string, long> hostInFlight_;  // deliveries in flight per host
  Chain finished_;
  Delivery *live_ = nullptr;  // every delivery the loop holds
  long slots_ = kMaxSlots;
  long inFlight_ = 0;
  bool starved_ = false;  // no socket could be had: wait for one to close
};

// Never destroyed: a process that ends without UpnpFinish must not find it
// gone while the loop still runs.
Engine &TheEngine() {
  static Engine *engine = new Engine;
  return *engine;
}

void Delivery::OnEvents(uint32_t events) { TheEngine().OnEvent(this, events); }

int Engine::Submit(Delivery *d) {
  MutexLock lock(mutex_);
  if (stopping_) return UPNP_E_OUTOF_MEMORY;
  if (!hooked_) {
    ServerLoopAddStopHook(&Engine::LoopStopped);
    hooked_ = true;
  }
  if (!pumpPosted_ || detached_) {
    if (ServerLoopPost(ReactorTask{&Engine::PumpTask, &Engine::PumpDropped, this}) !=
        UPNP_E_SUCCESS) {
      UPNP_LOG(LOG_CRITICAL, MOD_GENA, "gena delivery: no server loop runs to deliver on\n");
      return UPNP_E_OUTOF_MEMORY;
    }
    pumpPosted_ = true;
    detached_ = false;
  }
  incoming_.PushBack(d);
  return UPNP_E_SUCCESS;
}

void Engine::Stop() {
  {
    MutexLock lock(mutex_);
    stopping_ = true;
    stopDone_ = false;
  }
  // The cut runs on the loop; when no loop takes it, the loop's stop hook
  // has cut (or is cutting) everything.
  const bool posted =
      ServerLoopPost(ReactorTask{&Engine::StopTask, &Engine::StopDropped, this}) == UPNP_E_SUCCESS;
  MutexLock lock(mutex_);
  while (posted && !stopDone_) lock.Wait(stopChanged_);
  stopping_ = false;
}

void Engine::PumpTask(void *arg) { static_cast<Engine *>(arg)->Pump(); }

void Engine::PumpDropped(void *arg) {
  Engine *e = static_cast<Engine *>(arg);
  MutexLock lock(e->mutex_);
  e->pumpPosted_ = false;
}

void Engine::StopTask(void *arg) {
  Engine *e = static_cast<Engine *>(arg);
  e->Cleanup();
  e->StopDone();
}

void Engine::StopDropped(void *arg) { static_cast<Engine *>(arg)->StopDone(); }

void Engine::StopDone() {
  MutexLock lock(mutex_);
  stopDone_ = true;
  stopChanged_.notify_all();
}

// The loop's stop hook, on its thread after its last batch.
void Engine::LoopStopped() {
  Engine &e = TheEngine();
  e.Cleanup();
  e.timer_ = 0;  // the loop's timers go with it
  e.reactor_ = nullptr;
  MutexLock lock(e.mutex_);
  e.detached_ = true;
}

void Engine::Pump() {
  reactor_ = ServerLoopReactor();
  if (!started_) {
    slots_ = std::min<long>(SlotsFromLimit(), ServerLoopDescriptorShare(kLoopDelivery));
    started_ = true;
  }
  Delivery *incoming;
  {
    MutexLock lock(mutex_);
    pumpPosted_ = false;
    incoming = incoming_.head;
    incoming_ = Chain();
  }
  Take(incoming);
  StartWaiting();
  Report();
  if (!finished_.empty() || (CanStart() && !starved_ && inFlight_ < slots_)) Kick();
}

// Loop thread: has the pump run after the current batch.
void Engine::Kick() {
  if (reactor_ == nullptr) return;
  MutexLock lock(mutex_);
  if (pumpPosted_) return;
  // Refused only while the loop stops (its hook then cuts everything) or
  // when memory runs out (the next event or deadline kicks again).
  if (reactor_->Post(ReactorTask{&Engine::PumpTask, &Engine::PumpDropped, this}) == UPNP_E_SUCCESS)
    pumpPosted_ = true;
}

// Loop thread: sets a reactor timer for the earliest deadline unless one
// is set for that or an earlier time.  Timers are not cancelled when their
// deadline goes away (the reactor's cancel is meant for a few): such a one
// only wakes the engine once for nothing.
void Engine::Arm() {
  if (reactor_ == nullptr || timers_.empty()) return;
  const auto first = timers_.begin()->first.time_since_epoch();
  auto due = std::chrono::duration_cast<std::chrono::milliseconds>(first).count();
  if (std::chrono::milliseconds(due) < first) ++due;  // never before the deadline
  if (timer_ != 0 && timerDue_ <= due) return;
  if (timer_ != 0) reactor_->CancelTimer(timer_);
  timer_ = reactor_->AddTimer(due, &Engine::TimerFired, this);  // 0: the next change tries
  timerDue_ = due;
}

void Engine::TimerFired(void *arg) {
  Engine *e = static_cast<Engine *>(arg);
  e->timer_ = 0;
  e->Expire(Clock::now());
  e->Arm();
}

void Engine::Take(Delivery *incoming) {
  const auto now = Clock::now();
  while (incoming != nullptr) {
    Delivery *d = incoming;
    incoming = d->next;
    d->next = nullptr;
    d->liveNext = live_;
    if (live_ != nullptr) live_->livePrev = d;
    live_ = d;
    if (d->notBefore > now && SetTimer(d, d->notBefore)) {
      d->phase = Phase::kDelayed;
    } else {
      d->phase = Phase::kWaiting;
      waiting_[d->klass].Push(d, false);
    }
  }
}

// The never-answered and failing classes leave a quarter of the slots to
// the answering one; the failing class has at most a quarter.
bool Engine::ClassMayStart(int klass) const {
  if (klass == kAnswering) return true;
  const long quarter = std::max(1L, slots_ / 4);
  if (classInFlight_[kUnproven] + classInFlight_[kFailing] >= slots_ - quarter) return false;
  return klass != kFailing || classInFlight_[kFailing] < quarter;
}

bool Engine::CanStart() const {
  for (int c = 0; c < kClasses; ++c)
    if (!waiting_[c].empty() && ClassMayStart(c)) return true;
  return false;
}

void Engine::StartWaiting() {
  while (!starved_ && inFlight_ < slots_) {
    int klass = 0;
    while (klass < kClasses && (waiting_[klass].empty() || !ClassMayStart(klass))) ++klass;
    if (klass < kClasses) {
      Activate(waiting_[klass].Pop());
      continue;
    }
    // Every class is at its limit: a callback host with nothing in flight
    // still gets one delivery from the answering class's room (down to an
    // eighth of the slots), so that a subscriber on a host of its own is
    // not held up by a crowd of black holes on others.
    if (inFlight_ >= slots_ - std::max(1L, slots_ / 8)) return;
    Delivery *d = nullptr;
    for (int c = kUnproven; c < kClasses && d == nullptr; ++c)
      d = waiting_[c].PopFirst(
          [this](const std::string &host) { return hostInFlight_.count(host) == 0; },
          kIdleHostScan);
    if (d == nullptr) return;
    Activate(d);
  }
}

void Engine::TakeSlot(Delivery *d) {
  d->active = true;
  ++inFlight_;
  ++classInFlight_[d->klass];
  try {
    ++hostInFlight_[d->host];
  } catch (const std::bad_alloc &) {
    // Not counted: its host only loses its turn ahead of the limits.
  }
}

void Engine::GiveSlot(Delivery *d) {
  if (!d->active) return;
  d->active = false;
  --inFlight_;
  --classInFlight_[d->klass];
  auto it = hostInFlight_.find(d->host);
  if (it != hostInFlight_.end() && --it->second <= 0) hostInFlight_.erase(it);
}

void Engine::Activate(Delivery *d) {
  TakeSlot(d);
  d->url = -1;
  d->result = UPNP_E_SOCKET_CONNECT;
  Clock::duration budget = std::chrono::seconds(g_budget_secs.load());
  if (d->failures > 0) {
    // Halved with every failure in a row, down to the least.
    const int shift = std::min(d->failures, 8);
    budget = std::max<Clock::duration>(std::min<Clock::duration>(budget, kMinFailingBudget),
                                       budget / (1 << shift));
  }
  d->budgetEnd = Clock::now() + budget;
  NextUrl(d);
}

bool Engine::Compose(Delivery *d, const ParsedUri *url) {
  MemBuffer buf;
  MemBufferInit(&buf);
  try {
    if (d->middle.empty()) {
      if (HttpComposeMessage(&buf, 1, 1, "ssscsdcCc", d->event->headerText, "SID: ", d->sid,
                             "SEQ: ", static_cast<unsigned int>(d->seq)) != UPNP_E_SUCCESS)
        return false;
      d->middle.assign(buf.buf, buf.length);
      MemBufferDestroy(&buf);
      MemBufferInit(&buf);
    }
    if (HttpComposeMessage(&buf, 1, 1, "qs", static_cast<int>(HTTP_METHOD_NOTIFY), url,
                           d->middle.c_str()) != UPNP_E_SUCCESS)
      return false;
    d->request.assign(buf.buf, buf.length);
    MemBufferDestroy(&buf);
    d->request += d->event->propertySet;
    d->request += "\r\n";
  } catch (const std::bad_alloc &) {
    MemBufferDestroy(&buf);
    return false;
  }
  d->sent = 0;
  return true;
}

void Engine::NextUrl(Delivery *d) {
  for (;;) {
    ++d->url;
    if (d->url >= d->urls.count) {
      Finish(d, d->result);
      return;
    }
    const auto now = Clock::now();
    const auto left = d->budgetEnd - now;
    if (left <= Clock::duration::zero()) {
      Finish(d, UPNP_E_TIMEDOUT);
      return;
    }
    const ParsedUri *url = &d->urls.parsed_urls[d->url];
    UPNP_LOG(LOG_ALL, MOD_GENA, "gena notify to: %.*s\n",
             static_cast<int>(url->host_port.text.length), url->host_port.text.buf);
    ParsedUri fixed;
    if (HttpFixUrl(url, &fixed) != UPNP_E_SUCCESS) {
      d->result = UPNP_E_INVALID_URL;
      continue;
    }
    if (!Compose(d, url)) {
      d->result = UPNP_E_OUTOF_MEMORY;
      continue;
    }
    const sockaddr_storage &address = fixed.host_port.address;
    // Each socket is one descriptor of the loop's delivery share.
    int fd = -1;
    int error = EMFILE;
    if (ServerLoopTakeDescriptors(kLoopDelivery, 1)) {
      fd = socket(address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      error = errno;
      if (fd < 0) ServerLoopGiveDescriptors(kLoopDelivery, 1);
    }
    if (fd < 0) {
      if (error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM) {
        // Out of descriptors: this delivery waits, first in line, until a
        // socket in flight closes (or a while, when none is).
        --d->url;
        GiveSlot(d);
        if (inFlight_ > 0) {
          starved_ = true;
          d->phase = Phase::kWaiting;
          waiting_[d->klass].Push(d, true);
        } else if (SetTimer(d, now + kNoSocketRetry)) {
          d->phase = Phase::kDelayed;
        } else {
          Finish(d, UPNP_E_OUTOF_SOCKET);
        }
        return;
      }
      d->result = UPNP_E_OUTOF_SOCKET;
      continue;
    }
    const socklen_t length =
        address.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    const int rc = connect(fd, reinterpret_cast<const sockaddr *>(&address), length);
    if (rc != 0 && errno != EINPROGRESS) {
      UPNP_LOG(LOG_INFO, MOD_GENA, "gena notify: connect failed\n");
      close(fd);
      ServerLoopGiveDescriptors(kLoopDelivery, 1);
      d->result = UPNP_E_SOCKET_CONNECT;
      continue;
    }
    if (reactor_->Watch(fd, EPOLLOUT, d) != UPNP_E_SUCCESS) {
      close(fd);
      ServerLoopGiveDescriptors(kLoopDelivery, 1);
      d->result = UPNP_E_OUTOF_SOCKET;
      continue;
    }
    d->fd = fd;
    // The connect gets this URL's share of what is left, at least
    // kMinConnectShare (when that much is left), so that one URL that cannot
    // be reached leaves time for the others.
    const int urls_left = d->urls.count - d->url;
    auto share = left / urls_left;
    if (share < kMinConnectShare) share = std::min<Clock::duration>(left, kMinConnectShare);
    d->phase = rc == 0 ? Phase::kSending : Phase::kConnecting;
    if (!SetTimer(d, rc == 0 ? d->budgetEnd : now + share)) {
      Finish(d, UPNP_E_OUTOF_MEMORY);
      return;
    }
    return;
  }
}

void Engine::OnEvent(Delivery *d, uint32_t events) {
  if (d->fd < 0) return;  // cut earlier in this batch
  if (d->phase == Phase::kConnecting) {
    int error = 0;
    socklen_t error_length = sizeof error;
    if (getsockopt(d->fd, SOL_SOCKET, SO_ERROR, &error, &error_length) != 0 || error != 0 ||
        (events & (EPOLLERR | EPOLLHUP)) != 0) {
      UPNP_LOG(LOG_INFO, MOD_GENA, "gena notify: connect failed\n");
      UrlFailed(d, UPNP_E_SOCKET_CONNECT);
      return;
    }
    d->phase = Phase::kSending;
    if (!SetTimer(d, d->budgetEnd)) {
      Finish(d, UPNP_E_OUTOF_MEMORY);
      return;
    }
  }
  if (d->phase == Phase::kSending) {
    Send(d);
  } else if (d->phase == Phase::kReceiving) {
    Receive(d);
  }
}

void Engine::Send(Delivery *d) {
  // MSG_DONTROUTE: subscribers are on the device's own subnet.
  constexpr int kFlags = MSG_DONTROUTE | MSG_NOSIGNAL | MSG_DONTWAIT;
  while (d->sent < d->request.size()) {
    const ssize_t n = send(d->fd, d->request.data() + d->sent, d->request.size() - d->sent, kFlags);
    if (n > 0) {
      d->sent += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;  // wait for room
    UrlFailed(d, UPNP_E_SOCKET_WRITE);
    return;
  }
  if (reactor_->Modify(d->fd, EPOLLIN | EPOLLRDHUP, d) != UPNP_E_SUCCESS) {
    UrlFailed(d, UPNP_E_SOCKET_ERROR);
    return;
  }
  if (d->parsing) HttpMessageDestroy(&d->parser.msg);
  HttpParserInitResponse(&d->parser, HTTP_METHOD_NOTIFY);
  d->parsing = true;
  d->phase = Phase::kReceiving;
}

void Engine::Receive(Delivery *d) {
  char buffer[kHttpReadBufferSize];
  for (;;) {
    const ssize_t n = recv(d->fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;  // more later
    if (n < 0) {
      UrlFailed(d, UPNP_E_SOCKET_READ);
      return;
    }
    const bool headers_done = d->parser.stage >= STAGE_ENTITY;
    if (n == 0) {
      // Closed: an answer is complete once its headers are (the body of a
      // NOTIFY answer means nothing to the device).
      if (headers_done) break;
      UrlFailed(d, UPNP_E_BAD_HTTPMSG);
      return;
    }
    const ParseStatus status = HttpParserAppend(&d->parser, buffer, static_cast<size_t>(n));
    if (status == PS_FAILED || status == PS_NO_MATCH) {
      UrlFailed(d, UPNP_E_BAD_HTTPMSG);
      return;
    }
    if (status == PS_COMPLETE || d->parser.stage >= STAGE_ENTITY) break;
    if (d->parser.msg.raw.length > kMaxAnswerHead) {
      UrlFailed(d, UPNP_E_BAD_HTTPMSG);
      return;
    }
  }
  UPNP_LOG(LOG_INFO, MOD_HTTP, "<<< (RECVD) <<<\n%s\n-----------------\n",
           d->parser.msg.raw.buf != nullptr ? d->parser.msg.raw.buf : "");
  HttpPrintMessage(&d->parser.msg);
  Finish(d, ResultOfStatus(d->parser.msg.status_code));
}

void Engine::Expire(Clock::time_point now) {
  while (!timers_.empty() && timers_.begin()->first <= now) {
    Delivery *d = timers_.begin()->second;
    timers_.erase(timers_.begin());
    d->timed = false;
    switch (d->phase) {
      case Phase::kDelayed:
        d->phase = Phase::kWaiting;
        waiting_[d->klass].Push(d, false);
        Kick();
        break;
      case Phase::kConnecting:
        UPNP_LOG(LOG_INFO, MOD_GENA, "gena notify: connect failed\n");
        UrlFailed(d, UPNP_E_SOCKET_CONNECT);
        break;
      case Phase::kSending:
      case Phase::kReceiving:
        Finish(d, UPNP_E_TIMEDOUT);
        break;
      default:
        break;
    }
  }
}

void Engine::UrlFailed(Delivery *d, int result) {
  CloseSocket(d);
  ClearTimer(d);
  d->result = result;
  NextUrl(d);
}

void Engine::CloseSocket(Delivery *d) {
  if (d->fd >= 0) {
    if (reactor_ != nullptr) reactor_->Unwatch(d->fd);
    shutdown(d->fd, SHUT_RDWR);
    close(d->fd);
    ServerLoopGiveDescriptors(kLoopDelivery, 1);
    d->fd = -1;
    if (starved_) {
      starved_ = false;  // a descriptor is free again
      Kick();
    }
  }
  if (d->parsing) {
    HttpMessageDestroy(&d->parser.msg);
    d->parsing = false;
  }
}

void Engine::Finish(Delivery *d, int result) {
  CloseSocket(d);
  ClearTimer(d);
  GiveSlot(d);
  d->result = result;
  d->phase = Phase::kFinished;
  finished_.PushBack(d);
  Kick();
}

bool Engine::SetTimer(Delivery *d, Clock::time_point when) {
  ClearTimer(d);
  try {
    d->timer = timers_.emplace(when, d);
  } catch (const std::bad_alloc &) {
    return false;
  }
  d->timed = true;
  Arm();
  return true;
}

void Engine::ClearTimer(Delivery *d) {
  if (d->timed) {
    timers_.erase(d->timer);
    d->timed = false;
  }
}

// Unlinks d from the live list and frees it; its event goes with it unless
// taken before.  Only after the socket events of the batch (see the top).
void Engine::Release(Delivery *d) {
  if (d->livePrev != nullptr)
    d->livePrev->liveNext = d->liveNext;
  else
    live_ = d->liveNext;
  if (d->liveNext != nullptr) d->liveNext->livePrev = d->livePrev;
  GenaFreeNotifyEvent(d->event);
  delete d;
}

void Engine::Report() {
  while (!finished_.empty()) {
    NotifyEvent *events[kReportBatch];
    int results[kReportBatch];
    size_t count = 0;
    while (count < kReportBatch && !finished_.empty()) {
      Delivery *d = finished_.PopFront();
      events[count] = d->event;
      results[count] = d->result;
      d->event = nullptr;
      Release(d);
      ++count;
    }
    GenaNotifyDone(events, results, count);
  }
}

// Cuts every delivery, in flight or waiting, without reporting it.
void Engine::Cleanup() {
  while (live_ != nullptr) {
    Delivery *d = live_;
    CloseSocket(d);
    Release(d);
  }
  timers_.clear();
  for (HostQueues &queues : waiting_) queues.Clear();
  for (long &n : classInFlight_) n = 0;
  hostInFlight_.clear();
  finished_ = Chain();
  inFlight_ = 0;
  starved_ = false;
  started_ = false;
  MutexLock lock(mutex_);
  for (Delivery *d = incoming_.PopFront(); d != nullptr; d = incoming_.PopFront()) {
    GenaFreeNotifyEvent(d->event);
    delete d;
  }
}

}  // namespace

int GenaDeliverySubmit(NotifyEvent *event, const DeviceSubscription *sub, int delayMs) {
  auto *d = new (std::nothrow) Delivery;
  if (d == nullptr) return UPNP_E_OUTOF_MEMORY;
  if (UrlListCopy(&sub->deliveryUrls, &d->urls) != URI_PARSE_OK) {
    std::memset(&d->urls, 0, sizeof d->urls);
    delete d;
    return UPNP_E_OUTOF_MEMORY;
  }
  std::memcpy(d->sid, sub->sid, sizeof d->sid);
  d->sid[sizeof d->sid - 1] = '\0';
  d->seq = sub->eventKey;
  d->failures = sub->failures;
  d->klass = sub->failures > 0 ? kFailing : sub->answered ? kAnswering : kUnproven;
  if (d->urls.count > 0) {
    const sockaddr_storage &address = d->urls.parsed_urls[0].host_port.address;
    try {
      if (address.ss_family == AF_INET)
        d->host.assign(reinterpret_cast<const char *>(
                           &reinterpret_cast<const sockaddr_in &>(address).sin_addr),
                       sizeof(in_addr));
      else if (address.ss_family == AF_INET6)
        d->host.assign(reinterpret_cast<const char *>(
                           &reinterpret_cast<const sockaddr_in6 &>(address).sin6_addr),
                       sizeof(in6_addr));
    } catch (const std::bad_alloc &) {
      delete d;
      return UPNP_E_OUTOF_MEMORY;
    }
  }
  d->notBefore = Clock::now() + std::chrono::milliseconds(delayMs > 0 ? delayMs : 0);
  d->event = event;
  const int rc = TheEngine().Submit(d);
  if (rc != UPNP_E_SUCCESS) {
    d->event = nullptr;  // the caller keeps it
    delete d;
  }
  return rc;
}

void GenaDeliveryStop() { TheEngine().Stop(); }

int GenaSetNotifyTimeout(int seconds) {
  return g_budget_secs.exchange(seconds < 1 ? GENA_DEFAULT_NOTIFY_TIMEOUT : seconds);
}

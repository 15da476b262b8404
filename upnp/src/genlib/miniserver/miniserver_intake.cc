// miniserver_intake.cc - reading requests on the loop: accept, read,
// deadlines, bounds, the loop's own answers and the hand-over to a worker.
#include "genlib/miniserver/miniserver_intake.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "api/upnpapi.h"
#include "api/upnpdebug.h"
#include "genlib/miniserver/miniserver_internal.h"
#include "genlib/miniserver/miniserver_trim.h"
#include "genlib/net/http/httpreadwrite.h"
#include "genlib/reactor/reactor.h"
#include "genlib/reactor/server_loop.h"
#include "mutex_guard.h"
#include "thread_pool.h"
#include "upnp.h"

using Clock = std::chrono::steady_clock;

namespace {

// Defaults of the bounds (see the header).
constexpr int kMinPerPeer = 8;
// Bytes held for all requests being read.
constexpr size_t kHeldBytesBound = 32u * 1024u * 1024u;
// How long an answered connection is drained before it is closed, and how
// many are drained at once (more are closed after one drain).
constexpr auto kLingerTime = std::chrono::seconds(2);
// Connections accepted per report of the listening socket (it is reported
// again while more wait, to whichever loop comes first), events handled per
// wake, bytes read per call.
constexpr int kAcceptBatch = 1;
// Accepts after which a loop requeues itself last among the listening
// socket's waiters, so that every loop takes its turn.
constexpr int kAcceptsBeforeRequeue = 8;
constexpr int kEventBatch = 256;
constexpr size_t kReadSize = 16384;
// Reads of one connection per event: a fast sender does not starve the rest.
constexpr int kReadsPerEvent = 4;
// Complete requests handed to the workers at once.
constexpr size_t kHandOverBatch = 1;
// The Retry-After line of every 503 the loop gives.
constexpr char kRetryAfter[] = "Retry-After: 1\r\n";

std::atomic<int> g_limit_connections{0};
std::atomic<int> g_limit_per_peer{0};

// Half of the descriptors for connections being read (the loops' budget:
// the rest stays for the answers being written, the event delivery and the
// application).
int DefaultConnections() { return ServerLoopDescriptorShare(kLoopIntake); }

// Loopback addresses and the server's own, as peer keys: IPv4 as its
// 32-bit value, anything else hashed into the upper half.
uint64_t PeerKey(const sockaddr_storage &peer) {
  if (peer.ss_family == AF_INET) {
    return ntohl(reinterpret_cast<const sockaddr_in &>(peer).sin_addr.s_addr);
  }
  if (peer.ss_family == AF_INET6) {
    const auto &a = reinterpret_cast<const sockaddr_in6 &>(peer).sin6_addr;
    uint64_t hi = 0;
    uint64_t lo = 0;
    memcpy(&hi, a.s6_addr, 8);
    memcpy(&lo, a.s6_addr + 8, 8);
    return (hi * 0x9e3779b97f4a7c15ULL ^ lo) | (1ULL << 63);
  }
  return 1ULL << 62;
}

void LogReceived(HttpParser *parser) {
  UPNP_LOG(LOG_INFO, MOD_HTTP, "<<< (RECVD) <<<\n%s\n-----------------\n",
           parser->msg.raw.buf != nullptr ? parser->msg.raw.buf : "");
  HttpPrintMessage(&parser->msg);
}

}  // namespace

// The connections of one peer address being read, oldest first (the
// shared table's mutex).
struct IntakePeer {
  uint64_t key = 0;
  int count = 0;
  IntakeConnection *oldest = nullptr;
  IntakeConnection *newest = nullptr;
};

namespace {

// What all the loops' intakes share: the peers' table and the connections
// being read (head and body phases).  Its mutex is taken for each
// admission (any loop, inside g_accept_mutex) and at the end of a
// connection's reading (its own loop).  A connection in the table is alive:
// its loop takes it out before it frees it.
struct IntakeTable {
  // Adaptive: held for a few microseconds by one loop while the others spin
  // briefly for it rather than sleep and be woken.
  PthreadMutex mutex = PTHREAD_ADAPTIVE_MUTEX_INITIALIZER_NP;
  std::unordered_map<uint64_t, IntakePeer> peers GUARDED_BY(mutex);
  int count GUARDED_BY(mutex) = 0;
};
IntakeTable g_table;

// Held across each accept and the admission of what it returned (any
// loop), so that admissions follow the kernel's queue order; the table's
// mutex is taken inside it for the admission itself.  (The kernel takes
// the listening socket's lock for each accept anyway.)
PthreadMutex g_accept_mutex ACQUIRED_BEFORE(g_table.mutex) = PTHREAD_ADAPTIVE_MUTEX_INITIALIZER_NP;

// Bytes held for all requests being read, by every loop.
std::atomic<size_t> g_held{0};

// Requests read whole by each loop's intake.
std::atomic<uint64_t> g_served[kMiniServerMaxLoops];

// Takes c out of the table (nothing when it is no longer in it).
void UnlinkShared(IntakeConnection *c) REQUIRES(g_table.mutex) {
  IntakePeer *p = c->owner;
  if (p == nullptr) return;
  if (c->peer_prev != nullptr)
    c->peer_prev->peer_next = c->peer_next;
  else
    p->oldest = c->peer_next;
  if (c->peer_next != nullptr)
    c->peer_next->peer_prev = c->peer_prev;
  else
    p->newest = c->peer_prev;
  c->peer_prev = c->peer_next = nullptr;
  c->owner = nullptr;
  --g_table.count;
  if (--p->count == 0) g_table.peers.erase(p->key);
}

}  // namespace

uint64_t MiniServerIntakeServed(int index) {
  if (index < 0 || index >= kMiniServerMaxLoops) return 0;
  return g_served[index].load(std::memory_order_relaxed);
}

MiniServerIntakeBounds MiniServerIntakeLimits() {
  MiniServerIntakeBounds b;
  b.connections = g_limit_connections.load();
  if (b.connections < 1) b.connections = DefaultConnections();
  b.per_peer = g_limit_per_peer.load();
  if (b.per_peer < 1) b.per_peer = std::max(kMinPerPeer, b.connections / 8);
  return b;
}

void MiniServerSetIntakeLimits(int connections, int per_peer) {
  g_limit_connections.store(connections < 1 ? 0 : connections);
  g_limit_per_peer.store(per_peer < 1 ? 0 : per_peer);
}

// A FIFO of connections by deadline (all of one phase, so deadlines only
// grow from front to back).
struct IntakeList {
  IntakeConnection *front = nullptr;
  IntakeConnection *back = nullptr;
  int count = 0;

  void Push(IntakeConnection *c) {
    c->listed = true;
    c->prev = back;
    c->next = nullptr;
    if (back != nullptr)
      back->next = c;
    else
      front = c;
    back = c;
    ++count;
  }
  void Remove(IntakeConnection *c) {
    if (c->prev != nullptr)
      c->prev->next = c->next;
    else
      front = c->next;
    if (c->next != nullptr)
      c->next->prev = c->prev;
    else
      back = c->prev;
    c->prev = c->next = nullptr;
    c->listed = false;
    --count;
  }
};

struct MiniServerIntake::State {
  int index = 0;
  Reactor *reactor = nullptr;
  int epoll_fd = -1;
  int listen_sock = -1;
  bool in_place = false;              // serves what needs no application (several loops)
  bool requeue_listener = false;      // goes last among the acceptors after it accepted
  uint64_t next_id = 1;               // this loop's numbers for its connections
  IntakeConnection *spare = nullptr;  // allocated for the next accept
  int since_requeue = 0;              // accepts since the listener was requeued
  // The connections of this loop being read, by id (an eviction ordered by
  // another loop names them so).
  std::unordered_map<uint64_t, IntakeConnection *> live;
  // The listening socket's events on the loop's own epoll set.
  struct ListenWatch : ReactorHandler {
    State *state = nullptr;
    bool watched = false;
    void OnEvents(uint32_t) override { state->AcceptBatch(); }
  } listen_watch;
  int reserve_fd = -1;  // given up to accept a connection when descriptors run out
  MiniServerIntakeBounds bounds{};
  int linger_bound = 0;
  int pending_bound = 0;
  int nudge_ms = -1;  // when the waiting requests are next due for a nudge
  struct in_addr server_addr {};
  IntakeList head, body, linger;
  FloodMemoryTrim trim;  // gives a flood's memory back once nothing is held
  bool in_batch = false;
  std::vector<IntakeConnection *> graveyard;  // closed during a batch, freed after it
  std::vector<IntakeConnection *> completed;  // complete requests of this batch
  std::vector<IntakeConnection *> refused;    // of them, those no worker can take
  std::string busy_answer;                    // the 503 with Retry-After, at 1.1
  char buffer[kReadSize];

  // --- bookkeeping -------------------------------------------------------

  IntakeList *ListOf(IntakeConnection *c) {
    switch (c->phase) {
      case IntakeConnection::kHead:
        return &head;
      case IntakeConnection::kBody:
        return &body;
      case IntakeConnection::kLinger:
        return &linger;
      default:
        return nullptr;
    }
  }

  // Takes c out of its phase's list, the shared table and the byte bound.
  void Unlink(IntakeConnection *c) {
    if (IntakeList *list = ListOf(c); list != nullptr && c->listed) list->Remove(c);
    if (c->counted) {
      c->counted = false;
      live.erase(c->id);
      MutexGuard lock(&g_table.mutex);
      UnlinkShared(c);
    }
    if (c->held != 0) g_held.fetch_sub(c->held);
    c->held = 0;
  }

  void DestroyParser(IntakeConnection *c) {
    if (c->parser_live) HttpMessageDestroy(&c->parser.msg);
    c->parser_live = false;
  }

  // Closes the connection without a word and frees it (after the batch when
  // an event of it may still be waiting in this one).
  void Drop(IntakeConnection *c) {
    Unlink(c);
    DestroyParser(c);
    if (c->sock >= 0) close(c->sock);
    c->sock = -1;
    c->phase = IntakeConnection::kClosed;
    if (!in_batch) {
      delete c;
      return;
    }
    try {
      graveyard.push_back(c);
    } catch (const std::bad_alloc &) {
      // Kept for good rather than freed under an event still to come.
    }
  }

  void Arm(IntakeConnection *c) {
    struct epoll_event ev;
    memset(&ev, 0, sizeof ev);
    ev.events = EPOLLIN | EPOLLONESHOT;
    ev.data.ptr = c;
    int rc = epoll_ctl(epoll_fd, c->registered ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, c->sock, &ev);
    if (rc != 0 && errno == EEXIST) rc = epoll_ctl(epoll_fd, EPOLL_CTL_MOD, c->sock, &ev);
    if (rc != 0 && errno == ENOENT) rc = epoll_ctl(epoll_fd, EPOLL_CTL_ADD, c->sock, &ev);
    if (rc != 0) {
      Drop(c);
      return;
    }
    c->registered = true;
  }

  // --- answers -------------------------------------------------------------

  // Sends bytes without waiting (a connection the loop answers has had
  // nothing written yet, so its send buffer takes a status answer whole).
  static void SendNow(int sock, const char *bytes, size_t length) {
    while (length > 0) {
      const ssize_t n = send(sock, bytes, length, MSG_DONTWAIT | MSG_NOSIGNAL | MSG_DONTROUTE);
      if (n <= 0) {
        if (n < 0 && errno == EINTR) continue;
        return;
      }
      bytes += n;
      length -= static_cast<size_t>(n);
    }
  }

  // Answers status to c at the version of its request as far as it was
  // read, then drains and closes it.  A 503 carries Retry-After.
  void Answer(IntakeConnection *c, int status) {
    int major = c->parser_live ? c->parser.msg.major_version : 0;
    int minor = c->parser_live ? c->parser.msg.minor_version : 0;
    if (status == 505) major = minor = 1;  // a version of our own, not the one refused
    UPNP_LOG(LOG_INFO, MOD_MSERV, "miniserver %d: answered %d\n", c->sock, status);
    if (status == 503 && major == 0) {
      SendNow(c->sock, busy_answer.data(), busy_answer.size());
    } else {
      MemBuffer answer;
      MemBufferInit(&answer);
      if (HttpComposeStatusResponse(&answer, status, major, minor,
                                    status == 503 ? kRetryAfter : nullptr) == UPNP_E_SUCCESS) {
        SendNow(c->sock, answer.buf, answer.length);
      }
      MemBufferDestroy(&answer);
    }
    Linger(c);
  }

  // Shuts c down for writing and keeps reading (and discarding) until the
  // client closes or the linger time is over.
  void Linger(IntakeConnection *c) {
    Unlink(c);
    DestroyParser(c);
    shutdown(c->sock, SHUT_WR);
    if (linger.count >= linger_bound) {
      Discard(c);
      Drop(c);
      return;
    }
    c->phase = IntakeConnection::kLinger;
    c->deadline = Clock::now() + kLingerTime;
    linger.Push(c);
    Arm(c);
  }

  // Reads and discards what c has sent; false when it closed or failed.
  bool Discard(IntakeConnection *c) {
    for (int i = 0; i < kReadsPerEvent; ++i) {
      const ssize_t n = recv(c->sock, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n > 0) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return true;
      return false;
    }
    return true;
  }

  // --- reading -------------------------------------------------------------

  // Counts what the parser holds (buffers, headers) against the shared
  // bound; false when it passes the bound.
  bool Hold(IntakeConnection *c) {
    const size_t now = HttpMessageHeldBytes(&c->parser.msg);
    const size_t change = now - c->held;  // modulo: a shrink subtracts
    const size_t total = g_held.fetch_add(change) + change;
    c->held = now;
    trim.Held(total);
    return total <= kHeldBytesBound;
  }

  // Reads what c has sent and acts on it.
  void Read(IntakeConnection *c) {
    for (int i = 0; i < kReadsPerEvent; ++i) {
      const ssize_t n = recv(c->sock, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n < 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) break;
        Drop(c);
        return;
      }
      HttpReceiveProgress progress;
      if (n == 0) {
        progress = HttpReceivePeerClosed(&c->parser, &c->receive);
      } else {
        progress = HttpReceiveFeed(&c->parser, &c->receive, buffer, static_cast<size_t>(n));
      }
      if (progress == HTTP_RECEIVE_DONE) {
        Complete(c);
        return;
      }
      if (progress == HTTP_RECEIVE_FAILED) {
        if (c->parser.stage == STAGE_COMPLETE) LogReceived(&c->parser);
        UPNP_LOG(LOG_ALL, MOD_HTTP, "(http_RecvMessage): Error %d, http_error_code = %d.\n",
                 c->receive.result, c->receive.http_error);
        Answer(c, c->receive.http_error);
        return;
      }
      if (!Hold(c)) {
        Answer(c, 503);
        return;
      }
      if (c->phase == IntakeConnection::kHead && c->parser.stage >= STAGE_ENTITY) {
        // The head is in: the body gets a budget of its own.
        head.Remove(c);
        c->phase = IntakeConnection::kBody;
        c->deadline = Clock::now() + std::chrono::seconds(MiniServerRequestTimeout());
        body.Push(c);
      }
      if (static_cast<size_t>(n) < sizeof buffer) break;  // nothing more for now
    }
    Arm(c);
  }

  // A complete request: checked, then handed to a worker.
  void Complete(IntakeConnection *c) {
    HttpMessage *msg = &c->parser.msg;
    if (msg->method != HTTP_METHOD_SIMPLEGET && msg->major_version != 1) {
      LogReceived(&c->parser);
      Answer(c, 505);
      return;
    }
    if (!MiniServerHostAllowed(msg, server_addr)) {
      LogReceived(&c->parser);
      UPNP_LOG(LOG_INFO, MOD_MSERV, "miniserver %d: refused a request for another host\n", c->sock);
      Answer(c, 403);
      return;
    }
    Unlink(c);
    g_served[index].fetch_add(1, std::memory_order_relaxed);
    // With several loops, files and documents are answered here, without a
    // worker.
    if (in_place && MiniServerServeInPlace(c)) return;
    // Handed over with the others of this batch (EndBatch).
    try {
      completed.push_back(c);
    } catch (const std::bad_alloc &) {
      Answer(c, 503);
      return;
    }
    // A few at a time: the workers start while the loop reads on, and the
    // queue's lock is taken once for several requests.
    if (completed.size() >= kHandOverBatch) HandOver();
  }

  // --- accepting -------------------------------------------------------------

  // The peer that holds the most connections being read.
  static IntakePeer *Heaviest() REQUIRES(g_table.mutex) {
    IntakePeer *best = nullptr;
    for (auto &entry : g_table.peers) {
      if (best == nullptr || entry.second.count > best->count) best = &entry.second;
    }
    return best;
  }

  // Accepts the next waiting connection and admits it into the shared
  // table, or answers it (or the oldest of the heaviest peer) 503.  The
  // accept and the decision are made under g_accept_mutex: whichever loop
  // takes a connection, admissions follow the order in which the kernel
  // queued them, as with one acceptor.  False when no connection was
  // waiting (or accept failed for good this time).
  bool AcceptOne() {
    if (spare == nullptr) spare = new (std::nothrow) IntakeConnection;
    IntakeConnection *c = spare;
    struct sockaddr_storage peer;
    socklen_t len = sizeof peer;
    memset(&peer, 0, sizeof peer);
    int sock;
    int accept_errno = 0;
    bool admitted = false;
    bool no_memory = false;
    IntakeConnection *victim = nullptr;
    State *victim_loop = nullptr;
    uint64_t victim_id = 0;
    {
      MutexGuard order(&g_accept_mutex);
      // Accepted sockets stay blocking for the workers; the loop reads and
      // writes them with MSG_DONTWAIT.
      sock = accept4(listen_sock, reinterpret_cast<sockaddr *>(&peer), &len, SOCK_CLOEXEC);
      if (sock < 0) {
        accept_errno = errno;
      } else if (c == nullptr) {
        no_memory = true;
      } else {
        MutexGuard lock(&g_table.mutex);
        UPNP_LOG(LOG_INFO, MOD_MSERV, "miniserver %d: READING\n", sock);
        const uint64_t key = PeerKey(peer);
        IntakePeer *owner = nullptr;
        try {
          owner = &g_table.peers[key];
          owner->key = key;
        } catch (const std::bad_alloc &) {
          no_memory = true;
        }
        if (owner != nullptr) {
          admitted = owner->count < bounds.per_peer;
          if (admitted && g_table.count >= bounds.connections) {
            // Full: a peer holding more than this one gives up its oldest.
            IntakePeer *heaviest = Heaviest();
            if (heaviest != nullptr && heaviest != owner && heaviest->count > owner->count) {
              victim = heaviest->oldest;
              victim_loop = static_cast<State *>(victim->loop);
              victim_id = victim->id;
              UPNP_LOG(LOG_INFO, MOD_MSERV, "miniserver %d: evicted for a lighter peer\n",
                       victim->sock);
              UnlinkShared(victim);
            } else {
              admitted = false;
            }
          }
          if (!admitted) {
            if (owner->count == 0) g_table.peers.erase(key);
          } else {
            c->owner = owner;
            c->peer_prev = owner->newest;
            if (owner->newest != nullptr)
              owner->newest->peer_next = c;
            else
              owner->oldest = c;
            owner->newest = c;
            ++owner->count;
            ++g_table.count;
            c->counted = true;
            c->loop = this;
          }
        }
      }
    }
    if (sock < 0) {
      if (accept_errno == EINTR || accept_errno == ECONNABORTED) return true;
      if (accept_errno == EMFILE || accept_errno == ENFILE) {
        ShedOneWithoutDescriptors();
      } else if (accept_errno != EAGAIN && accept_errno != EWOULDBLOCK) {
        char err[128];
        UPNP_LOG(LOG_INFO, MOD_MSERV, "miniserver: Error in accept(): %s\n",
                 strerror_r(accept_errno, err, sizeof err));
      }
      return false;
    }
    if (no_memory) {
      UPNP_LOG(LOG_INFO, MOD_MSERV, "mserv %d: out of memory\n", sock);
      close(sock);
      return true;
    }
    spare = nullptr;
    c->sock = sock;
    c->peer = peer;
    c->id = next_id++;
    if (victim != nullptr) {
      if (victim_loop == this) {
        Answer(victim, 503);
      } else {
        OrderEviction(victim_loop, victim_id);
      }
    }
    if (!admitted) {
      UPNP_LOG(LOG_INFO, MOD_MSERV, "miniserver %d: too many connections\n", sock);
      SendNow(sock, busy_answer.data(), busy_answer.size());
      Linger(c);
      return true;
    }
    HttpParserInitRequest(&c->parser);
    c->parser_live = true;
    c->phase = IntakeConnection::kHead;
    c->deadline = Clock::now() + std::chrono::seconds(MiniServerRequestTimeout());
    Adopt(c);
    return true;
  }

  // Starts reading a connection this loop admitted.
  void Adopt(IntakeConnection *c) {
    try {
      live.emplace(c->id, c);
    } catch (const std::bad_alloc &) {
      // Read all the same; an eviction ordered for it finds nothing.
    }
    head.Push(c);
    Read(c);  // read at once: the request is often there already
  }

  // --- between loops ---------------------------------------------------------

  struct Eviction {
    State *target;
    uint64_t id;
  };

  static void RunEviction(void *arg) {
    Eviction *e = static_cast<Eviction *>(arg);
    State *s = e->target;
    const auto hit = s->live.find(e->id);
    if (hit != s->live.end()) {
      s->in_batch = true;
      s->Answer(hit->second, 503);
      s->EndBatch();
    }
    delete e;
  }

  static void DropEviction(void *arg) { delete static_cast<Eviction *>(arg); }

  // Has the loop that reads the connection answer it 503 (it is out of the
  // table already).  That loop admitted it in a handler that has returned
  // before its posted tasks run, so the connection is in its live map by
  // then unless it was done with meanwhile.  When that loop is stopping, it
  // closes the connection itself.
  void OrderEviction(State *target, uint64_t id) {
    Eviction *e = new (std::nothrow) Eviction{target, id};
    if (e == nullptr) return;
    if (target->reactor->Post(ReactorTask{RunEviction, DropEviction, e}) != UPNP_E_SUCCESS)
      delete e;
  }

  // Accepts with the reserve descriptor given up, answers 503 and closes:
  // a listening socket that stays readable must not spin the loop.
  void ShedOneWithoutDescriptors() {
    if (reserve_fd < 0) return;
    close(reserve_fd);
    reserve_fd = -1;
    const int sock = accept4(listen_sock, nullptr, nullptr, SOCK_CLOEXEC);
    if (sock >= 0) {
      SendNow(sock, busy_answer.data(), busy_answer.size());
      shutdown(sock, SHUT_WR);
      close(sock);
    }
    reserve_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  }

  // (Re)registers the listening socket on the loop's epoll set, last in the
  // socket's queue of exclusive waiters: the kernel wakes the first waiter
  // of that queue that sleeps, so a loop that has just accepted lets the
  // others come first next time.  A loop whose registration failed tries
  // again after its next batch.
  void WatchListener() {
    if (listen_sock < 0 || reactor == nullptr) return;
    if (listen_watch.watched) reactor->Unwatch(listen_sock);
    listen_watch.watched =
        reactor->Watch(listen_sock, EPOLLIN | EPOLLEXCLUSIVE, &listen_watch) == UPNP_E_SUCCESS;
  }

  // The listening socket is readable: accepts what waits (a batch at most).
  void AcceptBatch() {
    in_batch = true;
    int accepted = 0;
    while (accepted < kAcceptBatch && AcceptOne()) ++accepted;
    EndBatch();
    since_requeue += accepted;
    if (requeue_listener && since_requeue >= kAcceptsBeforeRequeue) {
      since_requeue = 0;
      WatchListener();
    }
  }

  // Gives the complete requests collected so far to the workers.
  void HandOver() {
    if (completed.empty()) return;
    MiniServerQueueRequests(&completed, pending_bound, &refused);
    for (IntakeConnection *c : refused) {
      UPNP_LOG(LOG_INFO, MOD_MSERV, "mserv %d: cannot schedule request\n", c->sock);
      Answer(c, 503);
    }
    refused.clear();
  }

  void EndBatch() {
    HandOver();
    in_batch = false;
    for (IntakeConnection *c : graveyard) delete c;
    graveyard.clear();
    trim.Settle(g_held.load());
  }
};

MiniServerIntake::MiniServerIntake() : state_(nullptr) {}

MiniServerIntake::~MiniServerIntake() { Close(); }

int MiniServerIntake::Open(int listen_sock, Reactor *reactor, int index, int loops) {
  Close();
  if (index < 0 || index >= kMiniServerMaxLoops || reactor == nullptr) return -1;
  State *s = new (std::nothrow) State;
  if (s == nullptr) return -1;
  s->index = index;
  s->reactor = reactor;
  s->listen_watch.state = s;
  if (index == 0) {
    for (auto &served : g_served) served.store(0);
  }
  loops = std::max(1, loops);
  s->bounds = MiniServerIntakeLimits();
  // The answered connections drained at once, spread over the loops.
  s->linger_bound = std::max(16, s->bounds.connections / 4 / loops);
  s->in_place = loops > 1;
  s->requeue_listener = loops > 1;
  s->pending_bound = std::max(1, MiniServerThreadPool.attr.maxPendingJobs);
  inet_pton(AF_INET, ServerIpAddress, &s->server_addr);
  MemBuffer busy;
  MemBufferInit(&busy);
  if (HttpComposeStatusResponse(&busy, 503, 1, 1, kRetryAfter) == UPNP_E_SUCCESS) {
    s->busy_answer.assign(busy.buf, busy.length);
  }
  MemBufferDestroy(&busy);
  s->listen_sock = listen_sock;
  s->epoll_fd = epoll_create1(EPOLL_CLOEXEC);
  if (s->epoll_fd < 0) {
    delete s;
    return -1;
  }
  if (listen_sock >= 0) {
    s->WatchListener();
    if (!s->listen_watch.watched) {
      close(s->epoll_fd);
      delete s;
      return -1;
    }
  }
  s->reserve_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  try {
    s->graveyard.reserve(kEventBatch + kAcceptBatch);
    s->completed.reserve(kEventBatch + kAcceptBatch);
    s->refused.reserve(kEventBatch + kAcceptBatch);
  } catch (const std::bad_alloc &) {
  }
  state_ = s;
  if (index == 0) MiniServerParkDrainers(true);
  return s->epoll_fd;
}

void MiniServerIntake::Events() {
  State *s = state_;
  if (s == nullptr) return;
  struct epoll_event events[kEventBatch];
  const int n = epoll_wait(s->epoll_fd, events, kEventBatch, 0);
  s->in_batch = true;
  for (int i = 0; i < n; ++i) {
    void *tag = events[i].data.ptr;
    IntakeConnection *c = static_cast<IntakeConnection *>(tag);
    if (c->phase == IntakeConnection::kClosed) continue;
    if (c->phase == IntakeConnection::kLinger) {
      if (s->Discard(c)) {
        s->Arm(c);
      } else {
        s->Drop(c);
      }
      continue;
    }
    s->Read(c);
  }
  s->EndBatch();
}

void MiniServerIntake::Expire() {
  State *s = state_;
  if (s == nullptr) return;
  const Clock::time_point now = Clock::now();
  s->in_batch = true;
  while (s->head.front != nullptr && s->head.front->deadline <= now) {
    UPNP_LOG(LOG_ALL, MOD_HTTP, "(http_RecvMessage): Error %d, http_error_code = %d.\n",
             UPNP_E_TIMEDOUT, 408);
    s->Answer(s->head.front, 408);
  }
  while (s->body.front != nullptr && s->body.front->deadline <= now) {
    UPNP_LOG(LOG_ALL, MOD_HTTP, "(http_RecvMessage): Error %d, http_error_code = %d.\n",
             UPNP_E_TIMEDOUT, 408);
    s->Answer(s->body.front, 408);
  }
  while (s->linger.front != nullptr && s->linger.front->deadline <= now) s->Drop(s->linger.front);
  s->EndBatch();
  if (s->listen_sock >= 0 && !s->listen_watch.watched) s->WatchListener();
  if (s->index == 0) s->nudge_ms = MiniServerNudgeDrainers();
}

int MiniServerIntake::NextWaitMs() const {
  const State *s = state_;
  if (s == nullptr) return -1;
  bool any = false;
  Clock::time_point next{};
  for (const IntakeList *list : {&s->head, &s->body, &s->linger}) {
    if (list->front == nullptr) continue;
    if (!any || list->front->deadline < next) next = list->front->deadline;
    any = true;
  }
  if (!any) return s->nudge_ms;
  const auto wait = std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now()).count();
  const int ms = wait < 0 ? 0 : static_cast<int>(std::min<long long>(wait, 1000000));
  return s->nudge_ms >= 0 && s->nudge_ms < ms ? s->nudge_ms : ms;
}

void MiniServerIntake::Close() {
  State *s = state_;
  if (s == nullptr) return;
  if (s->index == 0) MiniServerParkDrainers(false);
  if (s->listen_watch.watched) s->reactor->Unwatch(s->listen_sock);
  s->listen_watch.watched = false;
  s->in_batch = false;
  for (IntakeList *list : {&s->head, &s->body, &s->linger}) {
    while (list->front != nullptr) s->Drop(list->front);
  }
  if (s->epoll_fd >= 0) close(s->epoll_fd);
  if (s->reserve_fd >= 0) close(s->reserve_fd);
  delete s->spare;
  delete s;
  state_ = nullptr;
}

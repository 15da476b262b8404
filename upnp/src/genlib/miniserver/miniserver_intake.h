// miniserver_intake.h - the HTTP connections the mini server's loops read.
//
// The server runs one or more loops (MiniServerLoopCount), each with an
// intake of its own.  Every intake accepts: the one listening socket is
// registered on every loop's epoll set as an exclusive waiter (the kernel
// wakes one sleeping loop per connection, and a loop that has accepted a
// few goes last in the queue), and a loop reads what it accepted itself,
// from a read right after the accept on (the request is often there
// already).  The table of peers, the connection count and the held bytes
// are shared by all intakes: each accept and its admission against the
// bounds below happen under one mutex, so that admissions follow the
// kernel's queue order exactly, whichever loop accepts; the table's own
// mutex is taken again at the end of a connection's reading, and the held
// bytes are an atomic.  A connection evicted for a lighter peer is answered
// by its own loop (a task posted to it).
//
// Every accepted connection stays with its loop until its request is
// complete: the loop reads request heads, and bodies delimited by
// CONTENT-LENGTH or chunking up to the maximum content length, without
// blocking and without a worker.  Only a complete request goes to a
// MiniServerThreadPool worker (MiniServerQueueRequest), so slow or silent
// clients cost the loop a table entry, never a worker.  A plain POST is
// complete at the end of its head; the web server has the loop read its
// body (web_post.h).
//
// Bounds, each answered before the connection is closed:
//   - the whole head must arrive within the request budget counted from the
//     accept, a bounded body within the same budget counted from the end of
//     the head: 408 otherwise;
//   - at most MiniServerIntakeLimits().connections connections are read at
//     once, at most .per_peer from one peer address: a new connection over
//     the per-peer bound gets 503; over the total bound the oldest
//     connection of the peer holding the most is answered 503 when that
//     peer holds more than the newcomer's, else the newcomer gets 503;
//   - the bytes held for all requests being read are bounded: the
//     connection whose bytes pass the bound gets 503;
//   - a complete request that no worker can take (the pool's pending limit)
//     gets 503 with Retry-After;
//   - a request whose version has a major other than 1 gets 505, one whose
//     HOST names another host than this server's address, a loopback
//     address or localhost gets 403 (a page that reached us through DNS
//     rebinding); a request without HOST is served.
// Connections answered by the loop are shut down for writing and drained for
// a short while before they are closed, so that the client reads the answer
// rather than a reset.
//
// Each intake runs on its loop's thread only, except MiniServerServeRequest
// and the release of a job that never ran (pool workers).
#ifndef KORVANE_GENLIB_MINISERVER_MINISERVER_INTAKE_H
#define KORVANE_GENLIB_MINISERVER_MINISERVER_INTAKE_H

#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <cstddef>
#include <vector>

#include "genlib/net/http/http_receive.h"
#include "genlib/net/http/httpparser.h"

struct IntakePeer;

// One accepted connection.  Owned by the loop while it is read, then by the
// job that serves its request.
struct IntakeConnection {
  enum Phase { kHead, kBody, kLinger, kClosed };

  int sock = -1;
  struct sockaddr_storage peer;
  Phase phase = kHead;
  std::chrono::steady_clock::time_point deadline;
  std::chrono::steady_clock::time_point queued_at;  // when handed over to the workers
  HttpParser parser;
  bool parser_live = false;  // parser initialised and not yet destroyed
  HttpReceiveState receive = {0, 0, 400};
  bool registered = false;      // known to the loop's epoll set
  bool listed = false;          // in the list of its phase
  size_t held = 0;              // bytes counted against the shared bound
  IntakePeer *owner = nullptr;  // the peer entry counting it (shared table's mutex)
  uint64_t id = 0;              // its intake's number for it
  void *loop = nullptr;         // the intake reading it (shared table's mutex)
  bool counted = false;         // in the shared table, as its loop sees it
  // The list of its phase, and its peer's list (oldest first).
  IntakeConnection *prev = nullptr;
  IntakeConnection *next = nullptr;
  IntakeConnection *peer_prev = nullptr;
  IntakeConnection *peer_next = nullptr;
};

// The bounds of the intake now.
struct MiniServerIntakeBounds {
  int connections;  // connections read at once
  int per_peer;     // of them from one peer address
};
MiniServerIntakeBounds MiniServerIntakeLimits();

// Test hook: sets the bounds for loops started afterwards; values below 1
// restore the defaults (from the descriptor limit: half of it, at most 2048
// connections, an eighth of those per peer).
void MiniServerSetIntakeLimits(int connections, int per_peer);

// The most loops a server runs.
constexpr int kMiniServerMaxLoops = 16;

// Requests the intake of loop index (0 the first) has read whole since its
// loop last started: at least one loop serves once requests were read.
uint64_t MiniServerIntakeServed(int index);

class Reactor;

// A loop's side.  Open makes a new epoll set for the connections being
// read and returns its descriptor (to be polled for reading by the loop), or
// -1; when listen_sock >= 0 it also registers the listening socket on
// reactor (the loop's own, not yet running or on its thread) to accept from
// it.  index numbers the loop (0 the first, which also wakes the drain jobs
// of the workers), loops is how many the server runs (files are answered in
// place with more than one).  Events handles what the set reports, Expire
// answers or closes what is past its deadline, NextWaitMs is how long the
// loop may sleep (-1: no deadline pending), Close (before reactor is closed,
// after its loop ended) closes every connection still read.  An eviction
// another loop posts to this one's reactor after that finds nothing.
class MiniServerIntake {
 public:
  MiniServerIntake();
  ~MiniServerIntake();
  MiniServerIntake(const MiniServerIntake &) = delete;
  MiniServerIntake &operator=(const MiniServerIntake &) = delete;

  int Open(int listen_sock, Reactor *reactor, int index, int loops);
  void Events();
  void Expire();
  int NextWaitMs() const;
  void Close();

  struct State;

 private:
  State *state_;
};

// Hands complete requests, taken out of the loop's lists, to the workers,
// in order: they wait in a queue that jobs of MiniServerThreadPool drain
// (dispatch by method, a status answer when no handler gave one, close,
// free).  A waiting job is woken only for requests beyond those the jobs
// serving now take when they are done; MiniServerNudgeDrainers wakes one
// for a request that waited longer than a moment all the same.  Requests that find pending_bound
// requests waiting, or that no job can be started for, go to *refused, still the caller's.  Empties
// *batch.
void MiniServerQueueRequests(std::vector<IntakeConnection *> *batch, int pending_bound,
                             std::vector<IntakeConnection *> *refused);

// For the loop: serves c on the loop's thread when the web server answers
// it without the application (WebServerAnswersAlone); true then (c is
// released), false when c needs a worker.
bool MiniServerServeInPlace(IntakeConnection *c);

// For the loop: wakes waiting drain jobs for requests that have waited
// MiniServer's nudge time (a job serving a slow request may hold the ones
// queued behind it); returns the milliseconds until the next request is
// due for that, -1 when none is.
int MiniServerNudgeDrainers();

// Whether drain jobs with nothing to serve wait a little for the next
// request (true while the loop runs; false wakes every waiting one, so that
// their workers return to the pool at once).
void MiniServerParkDrainers(bool park);

// True when request may be served by a server whose own IPv4 address is
// server (network order): it has no HOST header or an empty one, or its HOST
// names localhost, a loopback address or server, with or without a port.
bool MiniServerHostAllowed(const HttpMessage *request, const struct in_addr &server);

#endif  // KORVANE_GENLIB_MINISERVER_MINISERVER_INTAKE_H

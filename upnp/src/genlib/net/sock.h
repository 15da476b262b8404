// sock.h - connected sockets with a time-out budget.
//
// Time-outs are whole seconds passed by address so that a chain of reads and
// writes on one exchange draws down one budget: a negative budget has run
// out, 0 means no limit, a positive budget is reduced by the whole seconds
// each successful call took (counted on the monotonic clock).  A positive
// budget that is used up becomes negative, never 0, so an exchange that ran
// out of time cannot turn into an endless wait.  A call that times out or
// fails leaves the budget as it was.
#ifndef KORVANE_GENLIB_NET_SOCK_H
#define KORVANE_GENLIB_NET_SOCK_H

#include <sys/socket.h>

#include <cstddef>
#include <string>

// The answer of a server connection being written by a worker: while a
// SocketInfo points at one, SocketWrite never waits.  What the socket does
// not take at once is kept in rest, in order, and the server's loop writes
// it after the handler has returned (the worker never waits for the peer).
struct SocketAnswer {
  std::string rest;
  bool failed = false;  // a send failed (the peer is gone): nothing more is kept
  // The record that holds the request being served (its parser) and how to
  // release it.  A handler that goes on with the request after it returns
  // (an upload read by the loop) takes both and sets request_owner to null.
  void *request_owner = nullptr;
  void (*release_request)(void *owner) = nullptr;
  // Set by a handler whose next write is the last thing the connection
  // carries (the server shuts it down as soon as the handler returns): the
  // socket may hold those bytes back until that shutdown, so that the end
  // of the answer and the connection's end leave together.
  bool last_write = false;
};

// A connected socket and its peer.  Owned by whoever created it; one thread
// at a time.
struct SocketInfo {
  int socket;                            // -1 when closed or not yet set
  struct sockaddr_storage peer_address;  // all zero when unknown
  SocketAnswer *answer;                  // null: writes wait under their budget
};

static_assert(sizeof(sockaddr_storage) == 128, "peer address holds 128 bytes");

// Zeroes the record and stores the socket.  UPNP_E_SUCCESS.
int SocketInfoInit(SocketInfo *info, int sock);

// SocketInfoInit, then copies the peer address (a null peer leaves it all
// zero).  UPNP_E_SUCCESS.
int SocketInfoInitWithPeer(SocketInfo *info, int sock, const struct sockaddr_storage *peer);

// Waits for data under the budget and receives once, at most size bytes.
// Returns the byte count (0 when the peer closed), UPNP_E_TIMEDOUT (also at
// once, without touching the socket, for a negative budget) or
// UPNP_E_SOCKET_ERROR (also for a socket of -1).
int SocketRead(SocketInfo *info, char *buffer, size_t size, int *timeout_secs);

// Writes all count bytes under the budget, sent with MSG_DONTROUTE.  A full
// send buffer is waited out under the same budget, so a peer that stops
// reading makes the call time out (with 0, no limit: it waits).  A closed
// peer gives -1, never a SIGPIPE.  Returns count, UPNP_E_TIMEDOUT,
// UPNP_E_SOCKET_ERROR (also for a socket of -1 or a count above INT_MAX),
// or -1 when a send fails.  With info->answer set: sends what the socket
// takes now and keeps the rest there (count), -1 once a send failed; the
// budget is left as it is.
int SocketWrite(SocketInfo *info, const char *bytes, size_t count, int *timeout_secs);

// Shuts the socket down in the given mode (SHUT_RDWR in the library) and
// closes it; the socket field becomes -1.  UPNP_E_SUCCESS, or
// UPNP_E_SOCKET_ERROR when close fails.  A socket of -1 is a no-op success.
int SocketInfoClose(SocketInfo *info, int shutdown_mode);

// Switches the socket to non-blocking I/O; the platform call's result.
int SocketSetNonBlocking(int sock);

// Test hook: replaces the clock that measures how many whole seconds a call
// draws from its budget (seconds since any fixed point; null restores the
// monotonic clock) and returns the previous one.  Waiting itself always uses
// the real monotonic clock.  Not for use while other threads do socket I/O.
typedef long long (*SocketClockFn)(void);
SocketClockFn SocketSetBudgetClock(SocketClockFn clock);

#endif  // KORVANE_GENLIB_NET_SOCK_H

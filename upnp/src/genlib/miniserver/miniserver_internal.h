// miniserver_internal.h - internal settings and steps of the mini server.
//
// Not part of any interface callers see; tests use the settings to shorten
// the request budget and to talk to the stop socket.
#ifndef KORVANE_GENLIB_MINISERVER_MINISERVER_INTERNAL_H
#define KORVANE_GENLIB_MINISERVER_MINISERVER_INTERNAL_H

#include <sys/socket.h>

#include "genlib/miniserver/miniserver.h"

// Seconds a connection has for its whole request head, and for a bounded
// body after it; also what each read of a streamed POST body may wait (30 by
// default).
int MiniServerRequestTimeout();
// Sets that budget; values below 1 restore the default.  Takes effect for
// connections read after the call.
void MiniServerSetRequestTimeout(int seconds);

// The status a request gets when no handler answers it: 500 when its
// method's slot is empty or the method has none, else 0 after the handler
// has answered.
int MiniServerDispatch(HttpParser *parser, SocketInfo *info);

// Opens the HTTP listening socket on ServerIpAddress from port (see
// MiniServerStart) into the record.  UPNP_E_SUCCESS or an error code with
// nothing left open.
int get_miniserver_sockets(MiniServerSockets *record, uint16_t port);

// Opens the loopback stop socket into the record.  UPNP_E_SUCCESS or an
// error code with nothing left open.
int MiniServerOpenStopSocket(MiniServerSockets *record);

// Sends text, followed by the current run's stop token, from a fresh socket
// to the running loop's stop socket, exactly as MiniServerStop sends
// "ShutDown".  Returns 0 when it was sent, -1 otherwise (not running, no
// socket).  The loop honours "ShutDown" only from 127.0.0.1 and only with
// the token, which exists nowhere but in this process, so no other process
// can stop the server.
int MiniServerSendStopText(const char *text);

// Test hook: faults injected into the stop path, a mask of the values
// below (0 for none).  kMiniServerFaultStopSocket makes the stop datagram's
// socket() fail, kMiniServerFaultWake makes every wake of the loop's eventfd
// fail.  MiniServerStop returns whatever is set.
enum { kMiniServerFaultStopSocket = 1, kMiniServerFaultWake = 2 };
void MiniServerSetStopFaults(int faults);

// The loops a server started now runs: the set count, or half the
// processors the process may run on, between 1 and 4, by default (with
// every loop accepting, more loops cost a wake per connection on a quiet
// machine and gave no clear gain on a busy one).  The
// first loop is the persistent job of MiniServerThreadPool; the others are
// threads of the mini server's own (library threads), started and joined
// with it.  Fewer run when a loop cannot be made.
int MiniServerLoopCount();
// Test hook: sets the loop count for servers started afterwards (at most
// kMiniServerMaxLoops); values below 1 restore the default.
void MiniServerSetLoopCount(int loops);

// The port of the running loop's stop socket, 0 when none.
uint16_t MiniServerStopPort();

#endif  // KORVANE_GENLIB_MINISERVER_MINISERVER_INTERNAL_H

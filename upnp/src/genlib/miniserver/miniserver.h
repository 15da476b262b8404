// miniserver.h - the library's one listener.
//
// One persistent job of MiniServerThreadPool runs the first loop: a reactor
// over the SSDP sockets, a private loopback stop socket and the HTTP
// connections (the listening socket and every connection whose request it
// is still reading, miniserver_intake.h).  It and the server's other loops
// (MiniServerLoopCount: threads of the mini server's own) all accept from
// the one listening socket, each reading the requests of the connections it
// accepted without blocking; a complete request becomes a job of MiniServerThreadPool
// that hands it by method to one of three handler slots and closes the
// connection (with several loops, what the web server answers without the
// application is answered by the loop itself).  Each readable SSDP socket
// is read by SsdpReadSocket.  The loops end when MiniServerStop wakes them
// (or the library's own stop sender sends "ShutDown" to the stop socket).
#ifndef KORVANE_GENLIB_MINISERVER_MINISERVER_H
#define KORVANE_GENLIB_MINISERVER_MINISERVER_H

#include <sys/socket.h>

#include <cstdint>

#include "genlib/net/http/httpparser.h"
#include "genlib/net/sock.h"

// The sockets of one run.  Heap record owned by the running loop, which
// closes every socket and frees it when it ends.  Unused sockets are -1,
// unused ports 0.
struct MiniServerSockets {
  int listen_sock_v4;       // HTTP listening socket
  int listen_sock_v6;       // stays -1: no IPv6 listener
  int stop_sock;            // loopback datagram socket for "ShutDown"
  int ssdp_sock_v4;         // SSDP multicast reception (SsdpOpenSockets)
  int ssdp_sock_v6;         // stays -1
  int ssdp_sock_v6_site;    // stays -1
  uint16_t stop_port;       // local port of stop_sock
  uint16_t listen_port_v4;  // local port of listen_sock_v4
  uint16_t listen_port_v6;  // stays 0
  int ssdp_req_sock_v4;     // control point's search socket (SsdpOpenSockets)
  int ssdp_req_sock_v6;     // stays -1
};

// States of the mini server.
enum MiniServerStateValue { MSERV_IDLE = 0, MSERV_RUNNING = 1, MSERV_STOPPING = 2 };

// Handles one received request: writes its own response on info.  Runs on a
// MiniServerThreadPool worker; the connection is closed after it returns.
// Its writes never wait for the peer: what the socket does not take at once
// is kept (info->answer) and written by the server's loop afterwards.
typedef void (*MiniServerHandler)(HttpParser *parser, HttpMessage *request, SocketInfo *info);

// Install the handler of GET, HEAD, plain POST and simple GET requests (the
// web server's; null removes it), of M-POST and SOAP POST requests, and of
// SUBSCRIBE, UNSUBSCRIBE and NOTIFY.  Safe while the server runs: a request
// uses the handler installed when it is dispatched.
void MiniServerSetGetHandler(MiniServerHandler handler);
void MiniServerSetSoapHandler(MiniServerHandler handler);
void MiniServerSetGenaHandler(MiniServerHandler handler);

// Starts the server on ServerIpAddress: HTTP from *port_v4 (raised to 49152,
// then the first free port upward), the stop socket, the SSDP sockets, and
// the loop on MiniServerThreadPool.  On success writes the ports bound to
// *port_v4 and *port_v6 (0) and returns UPNP_E_SUCCESS.  Otherwise
// UPNP_E_INTERNAL_ERROR (already running), UPNP_E_OUTOF_MEMORY,
// UPNP_E_OUTOF_SOCKET, UPNP_E_SOCKET_BIND, UPNP_E_LISTEN or the SSDP socket
// error, with nothing left open.
int MiniServerStart(uint16_t *port_v4, uint16_t *port_v6);

// Stops a running server and returns 0 once its loop has closed every
// socket; returns 0 at once when it is not running.  Connection jobs already
// queued still run, on their own sockets.
int MiniServerStop();

// The current MiniServerStateValue.
int MiniServerState();

// Port of the socket's local address in host order, or -1 when getsockname
// fails.
int SocketLocalPort(int sock);

#endif  // KORVANE_GENLIB_MINISERVER_MINISERVER_H

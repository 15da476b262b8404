// ssdp_server.h - SSDP sockets, datagram reception and dispatch.
//
// The SSDP socket (port 1900, group 239.255.255.250) receives searches and
// advertisements; the request socket sends the control point's searches and
// receives their unicast replies.  The mini server's loop calls
// SsdpReadSocket when one of them is readable: it only reads and queues the
// datagram on RecvThreadPool, where SsdpHandleDatagram parses it, drops what
// is not SSDP and hands the rest to the device side (searches) or the
// control point side (advertisements, replies).
#ifndef KORVANE_SSDP_SSDP_SERVER_H
#define KORVANE_SSDP_SSDP_SERVER_H

#include <sys/socket.h>

#include <atomic>

#include "genlib/net/http/httpparser.h"

struct MiniServerSockets;

// Largest datagram read; longer datagrams are cut.
constexpr int SSDP_BUFFER_SIZE = 2500;

// The request socket of the running mini server, -1 when there is none.
// Set by SsdpOpenSockets, cleared when the mini server closes its sockets;
// the control point sends its searches from it.
extern std::atomic<int> SsdpRequestSocketV4;

// One received datagram.  Heap record owned by the job that handles it.
struct SsdpDatagram {
  HttpParser parser;               // msg.raw holds the datagram text
  struct sockaddr_storage source;  // the sender, as received
};

// Opens the request socket and the SSDP socket into the record's
// ssdp_req_sock_v4 and ssdp_sock_v4 (the IPv6 fields become -1).  Returns 0,
// also without opening anything when ServerIpAddress is empty; otherwise
// UPNP_E_OUTOF_SOCKET, UPNP_E_SOCKET_ERROR, UPNP_E_SOCKET_BIND or
// UPNP_E_NETWORK_ERROR with both sockets closed.
int SsdpOpenSockets(MiniServerSockets *sockets);

// Clears SsdpRequestSocketV4 when it still holds sock (the socket is about to
// be closed).
void SsdpForgetRequestSocket(int sock);

// Reads one datagram from a readable socket and queues it on RecvThreadPool.
// Never blocks and never parses; a datagram that cannot be buffered or
// queued is consumed and dropped.
void SsdpReadSocket(int sock);

// Pool job: parses an SsdpDatagram, checks it is SSDP and dispatches it; then
// frees it.
void SsdpHandleDatagram(void *datagram);

// Releases a datagram that was never handled (the job's release function).
void SsdpFreeDatagram(void *datagram);

// 1 when the parsed message passes the SSDP check: a NOTIFY or M-SEARCH
// request for "*" with the SSDP multicast HOST, or any response to an
// M-SEARCH; else 0.
int SsdpIsSsdpMessage(const HttpMessage *message);

// Receivers of the dispatch, for tests: called on the pool thread with every
// message that passed the check, just before it is handed to its handler;
// to_search is 1 for the device side's search handler, 0 for the control
// point side.  Null removes the observer.
typedef void (*SsdpDispatchObserver)(int to_search, HttpMessage *message,
                                     const struct sockaddr_storage *source, void *cookie);
void SsdpSetDispatchObserver(SsdpDispatchObserver observer, void *cookie);

// Datagrams SsdpHandleDatagram has finished with (dispatched or dropped)
// since the process started.  Lets tests wait until a datagram is done.
long SsdpHandledDatagramCount();

#endif  // KORVANE_SSDP_SSDP_SERVER_H

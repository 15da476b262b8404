// ssdp_server.h - SSDP sockets, datagram reception and dispatch.
//
// The SSDP socket (port 1900, group 239.255.255.250) receives searches and
// advertisements; the request socket sends the control point's searches and
// receives their unicast replies.  The mini server's loop calls
// SsdpReadSocket when one of them is readable: it only reads datagrams into
// bounded lanes by sender (a serial executor on RecvThreadPool), whose drain
// jobs run SsdpHandleDatagram on each, in the order of its lane: it parses
// the datagram, drops what is not SSDP and hands the rest to the device side
// (searches) or the control point side (advertisements, replies).
// Backpressure: a drain job ends, leaving its lane's rest parked, when
// RecvThreadPool is close to its pending limit (search results are jobs
// there too; the loop resumes the parked lanes once it has room), and the
// loop stops reading a socket while the lanes are full, so a burst waits in
// the socket's receive buffer instead of being dropped.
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

// One received datagram.  Heap record owned by its lane's job, then by
// SsdpHandleDatagram.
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

// Reads the datagrams a readable socket holds (a few at most) into their
// lanes, which start drain jobs for them unless the pool is congested.
// Never blocks and never parses; a datagram that cannot be buffered is
// consumed and dropped.  Returns false when the queue is full: the caller
// stops polling the socket until SsdpQueueHasRoom.
bool SsdpReadSocket(int sock);

// True when the queue can take another datagram.
bool SsdpQueueHasRoom();

// True when datagrams wait in the queue.  Their drain jobs may have ended
// on a congested pool: while it holds, the loop calls SsdpResumeDrain every
// few milliseconds, which starts drain jobs again when the pool has room.
bool SsdpQueueWaiting();
void SsdpResumeDrain();

// Frees every datagram still queued and not started (the loop that read
// them has ended).
void SsdpDropQueued();

// Datagrams waiting in the queue now, and the most it holds (tests).
int SsdpQueuedDatagramCount();
int SsdpQueueBound();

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

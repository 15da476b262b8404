// miniserver.h - the library's one listener.
//
// One persistent job of MiniServerThreadPool waits on the HTTP listening
// socket, the SSDP sockets and a loopback stop socket; each accepted
// connection becomes a job that reads one request and hands it by method to
// the installed handler.
#ifndef KORVANE_GENLIB_MINISERVER_MINISERVER_H
#define KORVANE_GENLIB_MINISERVER_MINISERVER_H

#include <cstdint>

struct HttpParser;
struct HttpMessage;
struct SocketInfo;

// A request handler: answers the parsed request (message of parser) on the
// connection completely.  Runs on a MiniServerThreadPool worker.
typedef void (*MiniServerHandler)(HttpParser *parser, HttpMessage *request, SocketInfo *info);

// Installs the handler for GET, HEAD, POST and simple GET requests (the web
// server's); null removes it.
void MiniServerSetGetHandler(MiniServerHandler handler);

// Installs the handler for M-POST and SOAP POST requests.
void MiniServerSetSoapHandler(MiniServerHandler handler);

// Installs the handler for SUBSCRIBE, UNSUBSCRIBE and NOTIFY.
void MiniServerSetGenaHandler(MiniServerHandler handler);

// Binds the listening sockets and starts the loop.  *port_v4 is the port to
// start from (raised to at least 49152, the first free one above is taken)
// and receives the port bound; *port_v6 receives the IPv6 port.
// UPNP_E_SUCCESS, UPNP_E_INTERNAL_ERROR (already running),
// UPNP_E_OUTOF_MEMORY, UPNP_E_OUTOF_SOCKET, UPNP_E_SOCKET_BIND, UPNP_E_LISTEN
// or an SSDP socket error.
int MiniServerStart(uint16_t *port_v4, uint16_t *port_v6);

// Stops the loop and returns once it has exited (at once when it is not
// running).  0.
int MiniServerStop();

#endif  // KORVANE_GENLIB_MINISERVER_MINISERVER_H

// web_send_loop.h - answers finished on the server's loop.
//
// A response that the socket does not take at once is handed over by the
// worker that made it to the mini server's loop, which writes whenever the
// socket has room and cuts the connection when no byte could be written for
// its idle time.  A client that reads slowly, or not at all, then costs a
// table entry rather than a worker.  A virtual file's pieces are read by a
// worker of the MiniServer pool one at a time, each once the loop has sent
// the one before (the loop holds one piece per connection, and no worker
// ever waits for the peer).  At most WebSendLoopCapacity() responses are
// held; beyond that, and while no loop runs, the worker keeps its response.
//
// Hand-overs are taken between WebSendLoopEnable and WebSendLoopDisable (the
// web server's init and destroy) while the mini server runs; its stop cuts
// every response still held.
#ifndef KORVANE_GENLIB_NET_HTTP_WEB_SEND_LOOP_H
#define KORVANE_GENLIB_NET_HTTP_WEB_SEND_LOOP_H

#include <memory>

#include "genlib/net/http/web_transfer.h"

// Takes sock and *transfer (both owned by the loop from then on: *transfer
// is emptied and sock is closed when the response is done or cut) and true;
// false, both still the caller's, when the loop cannot take them.
// idle_seconds (at least 1) is how long the socket may stay without room.
bool WebSendLoopAdopt(int sock, std::unique_ptr<WebTransfer> *transfer, int idle_seconds);

// Lets hand-overs in.
void WebSendLoopEnable();

// Refuses further hand-overs and has the loop cut every response it holds.
void WebSendLoopDisable();

// Responses the loop holds now, taken since the web server's init, and the
// most it holds.
int WebSendLoopCount();
long WebSendLoopAdopted();
int WebSendLoopCapacity();

#endif  // KORVANE_GENLIB_NET_HTTP_WEB_SEND_LOOP_H

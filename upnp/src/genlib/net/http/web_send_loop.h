// web_send_loop.h - the web server's loop for slow readers.
//
// A response whose client stops taking bytes for a moment is handed over
// by the worker that started it to one thread that finishes every such
// response: it writes whenever a socket has room and cuts a connection when
// no byte could be written for its idle time.  A client that reads slowly,
// or not at all, then costs a table entry rather than a worker.  Only
// transfers that call no application code (files and documents in memory)
// are taken.  At most WebSendLoopCapacity() transfers are held; beyond that,
// and while the loop is stopped, the worker keeps its response.
//
// The thread starts with the first hand-over after WebSendLoopEnable and
// ends with WebSendLoopDisable (the web server's init and destroy).
#ifndef KORVANE_GENLIB_NET_HTTP_WEB_SEND_LOOP_H
#define KORVANE_GENLIB_NET_HTTP_WEB_SEND_LOOP_H

#include <memory>

#include "genlib/net/http/web_transfer.h"

// Takes sock and *transfer (both owned by the loop from then on: *transfer
// is emptied and sock is closed when the response is done or cut) and true;
// false, both still the caller's, when the loop cannot take them.
// idle_seconds (at least 1) is how long the socket may stay without room.
bool WebSendLoopAdopt(int sock, std::unique_ptr<WebTransfer> *transfer, int idle_seconds);

// Lets hand-overs start the loop.
void WebSendLoopEnable();

// Refuses further hand-overs, cuts every response the loop holds and ends
// its thread; returns when it has ended.
void WebSendLoopDisable();

// Responses the loop holds now, taken since the web server's init, and the
// most it holds.
int WebSendLoopCount();
long WebSendLoopAdopted();
int WebSendLoopCapacity();

#endif  // KORVANE_GENLIB_NET_HTTP_WEB_SEND_LOOP_H

// web_send.h - sending the web server's responses, each with a bound.
//
// No response waits for its client for good: the connection is cut when no
// byte of it could be written for WebSendIdleSeconds() (the request budget,
// 30 s by default: a client gets as long to take a byte of its answer as it
// had to deliver its request), while a client that reads slowly but
// steadily gets its whole answer, however long that takes.  A response whose
// socket has no room for all of it is handed over at once to the server's
// loop (web_send_loop.h), so that the worker is free for the next request;
// a virtual file's further pieces are read through the application's
// callbacks by workers, one piece at a time, as the loop sends them.  Only
// where the loop cannot take it does the worker write on, under the same
// bound.
#ifndef KORVANE_GENLIB_NET_HTTP_WEB_SEND_H
#define KORVANE_GENLIB_NET_HTTP_WEB_SEND_H

#include <sys/uio.h>

#include <cstddef>

#include "genlib/net/http/httpreadwrite.h"
#include "genlib/net/sock.h"

// Seconds a response may wait for room in its client's socket.
int WebSendIdleSeconds();

// Sends head[0, head_length) and then the body of the file open as fd (or,
// when fd is -1, of file_name) as plan asks: from plan->range_offset when
// is_range, plan->read_send_size bytes or up to the end of the file when
// negative, in chunks ending with the last chunk when is_chunked; virtual
// plans read file_name through the virtual file callbacks.  Plain files go
// out with the kernel's file-to-socket copy.  fd stays the caller's.  When
// the response was handed over to the server's loop, info->socket is -1
// afterwards (the loop closes it).  Returns UPNP_E_SUCCESS (also after a
// failed or cut socket write: those are not reported), UPNP_E_FILE_READ_ERROR
// when the file cannot be opened or ends before the planned amount.
int WebSendFile(SocketInfo *info, const char *head, size_t head_length, const char *file_name,
                int fd, SendPlan *plan);

// Sends the pieces one after the other (copied first), under the same
// bound and hand-over as WebSendFile.  UPNP_E_SUCCESS, or
// UPNP_E_OUTOF_MEMORY when they cannot be copied.
int WebSendBytes(SocketInfo *info, const struct iovec *pieces, int count);

#endif  // KORVANE_GENLIB_NET_HTTP_WEB_SEND_H

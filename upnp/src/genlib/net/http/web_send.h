// web_send.h - sending a response header block and a file from the web root.
#ifndef KORVANE_GENLIB_NET_HTTP_WEB_SEND_H
#define KORVANE_GENLIB_NET_HTTP_WEB_SEND_H

#include <cstddef>

#include "genlib/net/http/httpreadwrite.h"
#include "genlib/net/sock.h"

// Sends head[0, head_length) and then the body of the file open as fd (or,
// when fd is -1, of file_name) as plan asks: from plan->range_offset when
// is_range, plan->read_send_size bytes or up to the end of the file when
// negative, in chunks ending with the last chunk when is_chunked.  No
// time-out.  Plain files go out with the kernel's file-to-socket copy;
// virtual plans are sent by HttpWriteMessage through the callbacks.  fd
// stays open.  Returns what HttpWriteMessage would: UPNP_E_SUCCESS (also
// after a short or failed socket write), UPNP_E_FILE_READ_ERROR when the file
// cannot be opened or a plain transfer ends before the planned amount.
int WebSendFile(SocketInfo *info, const char *head, size_t head_length, const char *file_name, int fd,
                SendPlan *plan);

#endif  // KORVANE_GENLIB_NET_HTTP_WEB_SEND_H

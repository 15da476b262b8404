// gena_notify_handler.h - where the GENA dispatcher hands NOTIFY requests:
// the control point side of eventing.
#ifndef KORVANE_GENA_GENA_NOTIFY_HANDLER_H
#define KORVANE_GENA_GENA_NOTIFY_HANDLER_H

struct HttpMessage;
struct SocketInfo;

// Validates, answers and reports one NOTIFY request received on info.  Runs
// on a MiniServerThreadPool worker; takes the locks it needs itself.
void GenaHandleNotify(SocketInfo *info, HttpMessage *request);

#endif  // KORVANE_GENA_GENA_NOTIFY_HANDLER_H

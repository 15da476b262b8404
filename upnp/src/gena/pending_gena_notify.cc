// pending_gena_notify.cc - placeholder for the control point's NOTIFY
// handler.
//
// No control point can subscribe yet, so a NOTIFY has nobody to go to: it is
// answered 501 like any method the dispatcher does not serve.  This file is
// replaced by the control point side of eventing.
#include "gena/gena_device.h"
#include "gena/gena_notify_handler.h"

void GenaHandleNotify(SocketInfo *info, HttpMessage *request) {
  GenaSendStatus(info, 501, request);
}

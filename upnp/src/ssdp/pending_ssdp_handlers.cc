// pending_ssdp_handlers.cc - placeholder until the control point's discovery
// exists: it accepts the message and does nothing.  SsdpSetDispatchObserver
// shows tests what reaches it.  (The device side's SsdpHandleSearch lives in
// ssdp_search_reply.cc.)
#include "ssdp/ssdp_handlers.h"

void SsdpHandleCtrlptMessage(HttpMessage *, const struct sockaddr_storage *) {}

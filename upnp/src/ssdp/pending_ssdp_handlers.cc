// pending_ssdp_handlers.cc - placeholders until the search answering and
// the control point's discovery exist: they accept the message and do
// nothing.  SsdpSetDispatchObserver shows tests what reaches them.
#include "ssdp/ssdp_handlers.h"

void SsdpHandleSearch(HttpMessage *, const struct sockaddr_storage *) {}

void SsdpHandleCtrlptMessage(HttpMessage *, const struct sockaddr_storage *) {}

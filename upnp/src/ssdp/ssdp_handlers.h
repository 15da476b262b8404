// ssdp_handlers.h - where SSDP reception hands checked messages.
#ifndef KORVANE_SSDP_SSDP_HANDLERS_H
#define KORVANE_SSDP_SSDP_HANDLERS_H

#include <sys/socket.h>

#include "genlib/net/http/httpparser.h"

// Device side: answers an M-SEARCH request from searcher.  Runs on a
// RecvThreadPool thread; takes the handle lock itself.  The message may be
// modified in place (values are terminated for parsing and restored).
void SsdpHandleSearch(HttpMessage *request, const struct sockaddr_storage *searcher);

// Control point side: handles a NOTIFY advertisement or a reply to an
// M-SEARCH from sender.  Same threading and rules as SsdpHandleSearch.
void SsdpHandleCtrlptMessage(HttpMessage *message, const struct sockaddr_storage *sender);

#endif  // KORVANE_SSDP_SSDP_HANDLERS_H

// http_limits.cc - the library's content-length limit as the HTTP layer sees it.
#include "genlib/net/http/http_limits.h"

#include "api/upnpapi.h"

size_t HttpMaxContentLength() { return MaxContentLength; }

// http_limits.cc - the library's content-length limit as the HTTP layer sees it.
#include "genlib/net/http/http_limits.h"

#include "api/upnpapi.h"

size_t HttpMaxContentLength() { return MaxContentLength; }

size_t HttpClientBodyLimit() {
  const size_t limit = MaxContentLength;
  return limit != 0 ? limit : kHttpLargestBody;
}

size_t HttpSoapResponseLimit() {
  const size_t limit = HttpClientBodyLimit();
  return limit > kHttpMaxClientResponseBody ? limit : kHttpMaxClientResponseBody;
}

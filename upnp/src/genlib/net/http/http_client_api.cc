// http_client_api.cc - the exported HTTP client functions.
//
// Thin C wrappers over http_client.h: no protocol logic here, and no C++
// exception crosses the C boundary (memory exhaustion becomes
// UPNP_E_OUTOF_MEMORY, anything else UPNP_E_INTERNAL_ERROR).
#include <new>

#include "genlib/net/http/http_client.h"
#include "upnp.h"

namespace {

// Runs fn at once and returns its result. The wrappers' lambdas capture their parameters by
// reference, which works only because fn is finished before the wrapper returns; it must not be
// stored or run later.
template <typename Fn>
int Guarded(Fn fn) noexcept {
  // The wrappers have C linkage and callers may be C code that cannot handle an exception, so each
  // one has to be turned into a return code here.
  try {
    return fn();
  } catch (const std::bad_alloc &) {
    // Has to stand before the catch-all, which must be the last handler, or memory exhaustion
    // could not be told apart from other failures.
    return UPNP_E_OUTOF_MEMORY;
  } catch (...) {
    return UPNP_E_INTERNAL_ERROR;
  }
}

}  // namespace

extern "C" {

KORVANE_API int UpnpDownloadUrlItem(const char *url, char **outBuf, char *contentType) {
  return Guarded([&] { return HttpDownloadUrlItem(url, outBuf, contentType); });
}

KORVANE_API int UpnpOpenHttpGet(const char *url, void **handle, char **contentType,
                                int *contentLength, int *httpStatus, int timeout) {
  return Guarded([&] {
    // The null proxy makes the request go straight to the host in url, with only the path as its
    // target.
    return HttpOpenGetProxy(url, nullptr, handle, contentType, contentLength, httpStatus, timeout);
  });
}

KORVANE_API int UpnpOpenHttpGetProxy(const char *url, const char *proxyUrl, void **handle,
                                     char **contentType, int *contentLength, int *httpStatus,
                                     int timeout) {
  return Guarded([&] {
    return HttpOpenGetProxy(url, proxyUrl, handle, contentType, contentLength, httpStatus, timeout);
  });
}

KORVANE_API int UpnpOpenHttpGetEx(const char *url, void **handle, char **contentType,
                                  int *contentLength, int *httpStatus, int lowRange, int highRange,
                                  int timeout) {
  return Guarded([&] {
    // lowRange and highRange become the first and last byte wanted, both included.
    return HttpOpenGetEx(url, handle, contentType, contentLength, httpStatus, lowRange, highRange,
                         timeout);
  });
}

KORVANE_API int UpnpReadHttpGet(void *handle, char *buf, size_t *size, int timeout) {
  return Guarded([&] { return HttpReadGet(handle, buf, size, timeout); });
}

KORVANE_API int UpnpHttpGetProgress(void *handle, size_t *length, size_t *total) {
  return Guarded([&] { return HttpGetProgress(handle, length, total); });
}

KORVANE_API int UpnpCancelHttpGet(void *handle) {
  // May run while another thread is inside UpnpReadHttpGet on the same handle.
  return Guarded([&] { return HttpCancelGet(handle); });
}

KORVANE_API int UpnpCloseHttpGet(void *handle) {
  return Guarded([&] { return HttpCloseGet(handle); });
}

KORVANE_API int UpnpOpenHttpPost(const char *url, void **handle, const char *contentType,
                                 int contentLength, int timeout) {
  return Guarded([&] { return HttpOpenPost(url, handle, contentType, contentLength, timeout); });
}

KORVANE_API int UpnpWriteHttpPost(void *handle, char *buf, size_t *size, int timeout) {
  return Guarded([&] { return HttpWritePost(handle, buf, size, timeout); });
}

KORVANE_API int UpnpCloseHttpPost(void *handle, int *httpStatus, int timeout) {
  // Frees the handle even when the result is an error, unless an argument was null.
  return Guarded([&] { return HttpClosePost(handle, httpStatus, timeout); });
}

}  // extern "C"

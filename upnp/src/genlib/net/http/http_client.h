// http_client.h - streamed HTTP GET and POST and the one-call download, the
// work behind the exported HTTP client functions.
//
// A handle is used by one thread at a time, except HttpCancelGet, which may
// be called from any thread: it only raises a flag that a running
// HttpReadGet sees before its next socket read.  Time-outs are budgets in
// seconds (sock.h); one call's socket operations share its budget.
#ifndef KORVANE_GENLIB_NET_HTTP_HTTP_CLIENT_H
#define KORVANE_GENLIB_NET_HTTP_HTTP_CLIENT_H

#include <atomic>
#include <cstddef>

#include "genlib/net/http/httpparser.h"
#include "genlib/net/http/httpreadwrite.h"
#include "genlib/net/sock.h"

// A streamed GET.  Heap record behind the application's opaque handle.
struct HttpGetHandle {
  HttpParser response;  // initialised for the response to a GET
  SocketInfo connection;
  std::atomic<int> cancel;  // 1 after HttpCancelGet
};

// A streamed POST.  Heap record behind the application's opaque handle.
struct HttpPostHandle {
  SocketInfo connection;
  int content_length;  // as announced: >= 0, HTTP_LENGTH_CHUNKED or HTTP_LENGTH_UNTIL_CLOSE
};

// Composes a GET of url (a proxy request with the whole URL as target when
// proxy is not null) into request and parses url into *url_out (spans point
// into url).  UPNP_E_INVALID_URL when url is not an http URL with a host
// and a "/" after it; UPNP_E_OUTOF_MEMORY.
int HttpMakeGetRequest(const char *url, const char *proxy, MemBuffer *request, ParsedUri *url_out);

// The same with the plan's range_header line.
int HttpMakeRangeGetRequest(const char *url, MemBuffer *request, ParsedUri *url_out,
                            const SendPlan *plan);

// The same for a POST head announcing content_length (>= 0, or
// HTTP_LENGTH_CHUNKED, or HTTP_LENGTH_UNTIL_CLOSE; other values:
// UPNP_E_INVALID_PARAM) and content_type.
int HttpMakePostRequest(const char *url, MemBuffer *request, ParsedUri *url_out, int content_length,
                        const char *content_type);

// Reads from connection until parser (initialised for a response) has its
// status line and headers.  PS_OK; a socket result (with *http_error_code
// the parser's code); UPNP_E_BAD_HTTPMSG with 400 when the peer closes or
// the head grows past the head limit; PS_FAILED with http_error_code 500
// when memory runs out; any other parse status as it is.
int HttpReadResponseHead(SocketInfo *connection, HttpParser *parser, int *timeout_secs,
                         int *http_error_code);

// Opens a streamed GET of url, through proxy when it is not null.  On
// success *handle is the new handle, *content_type the CONTENT-TYPE value
// (valid until the handle is closed) or null, *content_length 0 (no body),
// the CONTENT-LENGTH value (at most INT_MAX), HTTP_LENGTH_CHUNKED or
// HTTP_LENGTH_UNTIL_CLOSE, *http_status the response status.  On failure
// *handle is null.  UPNP_E_INVALID_PARAM, UPNP_E_INVALID_URL,
// UPNP_E_OUTOF_MEMORY, UPNP_E_SOCKET_ERROR, UPNP_E_SOCKET_CONNECT,
// UPNP_E_TIMEDOUT, UPNP_E_BAD_RESPONSE.
int HttpOpenGetProxy(const char *url, const char *proxy, void **handle, char **content_type,
                     int *content_length, int *http_status, int timeout_secs);

// HttpOpenGetProxy without proxy, asking for bytes first..last (a Range
// header); last below first: UPNP_E_INTERNAL_ERROR.
int HttpOpenGetEx(const char *url, void **handle, char **content_type, int *content_length,
                  int *http_status, int first, int last, int timeout_secs);

// Copies up to *size further body bytes into buffer and sets *size to the
// number copied (0 at the end of the body).  UPNP_E_SUCCESS,
// UPNP_E_INVALID_PARAM, UPNP_E_CANCELED, UPNP_E_BAD_RESPONSE,
// UPNP_E_BAD_HTTPMSG (the server closed early), UPNP_E_OUTOF_MEMORY or a
// socket result; *size is 0 after every failure.
int HttpReadGet(void *handle, char *buffer, size_t *size, int timeout_secs);

// Body bytes seen so far (read or buffered) and the CONTENT-LENGTH (0 when
// unknown).  UPNP_E_SUCCESS or UPNP_E_INVALID_PARAM.
int HttpGetProgress(void *handle, size_t *received, size_t *total);

// Makes the next read of handle return UPNP_E_CANCELED.
int HttpCancelGet(void *handle);

// Closes the connection and frees the handle.  UPNP_E_SUCCESS or
// UPNP_E_INVALID_PARAM for null.
int HttpCloseGet(void *handle);

// Connects to url and sends the head of a POST announcing content_length.
// UPNP_E_INVALID_PARAM, UPNP_E_INVALID_URL, UPNP_E_OUTOF_MEMORY,
// UPNP_E_SOCKET_ERROR, UPNP_E_SOCKET_CONNECT or the send's result; *handle
// is null on failure.
int HttpOpenPost(const char *url, void **handle, const char *content_type, int content_length,
                 int timeout_secs);

// Sends *size body bytes (one chunk for a chunked post; nothing for 0) and
// sets *size to the bytes written, framing included (0 on failure).
// UPNP_E_SUCCESS, UPNP_E_INVALID_PARAM, UPNP_E_OUTOF_MEMORY, UPNP_E_TIMEDOUT,
// UPNP_E_SOCKET_ERROR or UPNP_E_SOCKET_WRITE.
int HttpWritePost(void *handle, char *buffer, size_t *size, int timeout_secs);

// Ends the body (last chunk of a chunked post), receives the response and
// frees the handle.  *http_status is the response's status, or the HTTP
// error code the receiver reported.  The receive result, or
// UPNP_E_INVALID_PARAM.
int HttpClosePost(void *handle, int *http_status, int timeout_secs);

// One-call download: HttpDownloadUrl with the client budget; a status other
// than 200 is UPNP_E_INVALID_URL.  *document is null unless a body was
// returned.
int HttpDownloadUrlItem(const char *url, char **document, char *content_type);

#endif  // KORVANE_GENLIB_NET_HTTP_HTTP_CLIENT_H

// httpreadwrite.h - HTTP message composition and transfer.
//
// Turns the parser and the socket layer into the exchanges the library needs:
// composing a header block from a string of format letters
// (HttpComposeMessage), sending buffers and files with optional chunked
// coding and byte ranges (HttpWriteMessage), receiving one whole message
// (http_RecvMessage), a request and response exchange on a new connection
// (HttpExchangeRequest), downloading a URL into memory (HttpDownloadUrl) and
// the small HTML status response of the servers (HttpSendStatusResponse).
//
// Every function runs on the calling thread and shares no state except
// constant tables, the maximum content length and the virtual file callbacks
// (virtual_file_io.h).  Time-outs follow the budget convention of sock.h.
#ifndef KORVANE_GENLIB_NET_HTTP_HTTPREADWRITE_H
#define KORVANE_GENLIB_NET_HTTP_HTTPREADWRITE_H

#include <cstddef>
#include <cstdint>

#include "genlib/net/http/httpparser.h"
#include "genlib/net/membuffer.h"
#include "genlib/net/sock.h"
#include "genlib/net/uri/uri.h"

// Content lengths of the streamed client (the values are part of the public
// interface as well).
#ifndef HTTP_LENGTH_CHUNKED
#define HTTP_LENGTH_CHUNKED (-3)
#endif
#ifndef HTTP_LENGTH_UNTIL_CLOSE
#define HTTP_LENGTH_UNTIL_CLOSE (-4)
#endif

// Size of every text field of SendPlan, of the product text and of the
// composition scratch buffer.
constexpr size_t kHttpLineSize = 200;
// Bytes read from a socket at a time.
constexpr size_t kHttpReadBufferSize = 2048;
// Largest piece of a file sent in one write.
constexpr size_t kHttpFileBufferSize = 1048576;
// Room of the content-type copy HttpDownloadUrl fills (179 bytes and a NUL).
constexpr size_t kHttpContentTypeSize = 180;
// Budget of HttpSendStatusResponse and of the library's client exchanges.
constexpr int kHttpDefaultTimeout = 30;

// How a response (or request) body is to be sent by HttpWriteMessage.  Plain
// record; all fields zero unless set.
struct SendPlan {
  int is_virtual_file;                  // 1: file I/O through the virtual file callbacks
  int is_chunked;                       // 1: chunked transfer coding
  int is_range;                         // 1: start at range_offset
  int wants_trailers;                   // 1: the client announced trailers (recorded only)
  char range_header[kHttpLineSize];     // complete header line with CRLF, sent by letter G
  char accept_language[kHttpLineSize];  // the request's ACCEPT-LANGUAGE, cut to 199 chars
  int64_t range_offset;                 // first byte to send
  int64_t read_send_size;               // body bytes to send; negative: until end of file
  int64_t recv_write_size;              // the request's CONTENT-LENGTH (recorded only)
};

// One extra response header; arrays of these end with an entry whose name is
// null.  The strings are heap-owned by whoever built the array.
struct ExtraHeader {
  char *name;
  char *value;
  char *response_line;  // a DOMString: complete header line to send back, or null
};

// Appends to buf the pieces named by the letters of fmt, left to right, at
// HTTP version major.minor.  The arguments each letter consumes (exactly
// these types):
//   s  const char *          the string
//   b  const char *, size_t  the bytes
//   c  -                     "\r\n"
//   d  unsigned int          decimal text
//   h  int32_t               decimal text
//   t  const time_t *        RFC 1123 date ("Thu, 01 Jan 1970 00:00:00 GMT");
//                            null or negative fails
//   D  -                     "DATE: " now "\r\n"
//   K  -                     "TRANSFER-ENCODING: chunked\r\n"
//   G  const SendPlan *      its range_header
//   L  const SendPlan *      nothing (the server has no content language)
//   C  -                     "CONNECTION: close\r\n" at 1.1 or major >= 2
//   N  int64_t               "CONTENT-LENGTH: n\r\nAccept-Ranges: bytes\r\n"
//   S  -                     "SERVER: " product text
//   U  -                     "USER-AGENT: " product text
//   X  const char *          "X-User-Agent: " the string (no line end)
//   R  int                   status line "HTTP/M.m code reason\r\n"
//   B  int                   N, T "text/html", c and an HTML body for the code
//   Q  int, const char *, size_t   request line: method target HTTP/M.m
//   q  int, const ParsedUri *      HttpFixUrl, Q with its path, HOST line
//   T  const char *          "CONTENT-TYPE: " the type "\r\n"
//   E  const ExtraHeader *   each response_line "\r\n" (null array: nothing)
// Other letters append nothing and consume nothing.  A code passed to R or B
// must have a reason phrase.  Returns UPNP_E_SUCCESS; on failure the buffer
// is destroyed and the result is UPNP_E_OUTOF_MEMORY (UPNP_E_INVALID_URL
// for a bad URL under q).
int HttpComposeMessage(MemBuffer *buf, int major, int minor, const char *fmt, ...);

// Sends the items of fmt on info under one budget:
//   I  SendPlan *            the plan for a following f (allocates the buffer)
//   b  const char *, size_t  the bytes
//   f  const char *          the file's path (or virtual name); the last item
// A short or failed socket write ends the call with UPNP_E_SUCCESS (the
// caller sees the failure when it reads the reply).  Other results:
// UPNP_E_OUTOF_MEMORY, UPNP_E_FILE_READ_ERROR (open, seek or read failed, or
// a non-chunked file ended before the planned amount), UPNP_E_INTERNAL_ERROR.
int HttpWriteMessage(SocketInfo *info, int *timeout_secs, const char *fmt, ...);

// Receives one whole message into parser, initialised here for a request
// (request_method HTTP_METHOD_UNKNOWN) or for the response to
// request_method.  UPNP_E_SUCCESS; UPNP_E_BAD_HTTPMSG (malformed, or the
// peer closed before the end); UPNP_E_OUTOF_BOUNDS when the body is longer
// than HttpClientBodyLimit() (the maximum content length, or
// kHttpLargestBody when that is 0; code 413), detected as soon as the
// CONTENT-LENGTH or the bytes received exceed it; or the socket result (UPNP_E_TIMEDOUT,
// UPNP_E_SOCKET_ERROR).  *http_error_code is written only on failure.  The
// caller destroys parser->msg on every path.
int http_RecvMessage(SocketInfo *info, HttpParser *parser, int request_method, int *timeout_secs,
                     int *http_error_code);

// Connects to destination, sends request[0, length) and receives the
// response to request_method into response, all under one budget of
// timeout_secs (connecting included).  As http_RecvMessage, or
// UPNP_E_SOCKET_ERROR, UPNP_E_SOCKET_CONNECT (also when the connection is
// not made within the budget).  response is initialised on every path, so
// the caller always destroys response->msg.
int HttpExchangeRequest(const ParsedUri *destination, const char *request, size_t length,
                        int request_method, int timeout_secs, HttpParser *response);

// HttpExchangeRequest with max_body (0: none) as the limit of the response
// body instead of HttpClientBodyLimit().  Exchanges whose answers may be
// large (SOAP control) pass HttpSoapResponseLimit() (http_limits.h).
int HttpExchangeRequestLimited(const ParsedUri *destination, const char *request, size_t length,
                               int request_method, int timeout_secs, size_t max_body,
                               HttpParser *response);

// GETs url into memory.  On status 200 *document is a malloc'ed,
// NUL-terminated copy of the body (null for an empty body) of *doc_length
// bytes, which the caller frees.  content_type (180 bytes, may be null)
// receives the CONTENT-TYPE value cut to 179 bytes, or the empty text.
// Returns 0 on status 200, the status code (positive) for any other status
// (document untouched), or a negative code (UPNP_E_INVALID_URL, ...).
int HttpDownloadUrl(const char *url, int timeout_secs, char **document, size_t *doc_length,
                    char *content_type);

// Sends the status line, SERVER, CONNECTION and a small HTML body for
// status_code, at the response version for the request's version (1.1 for a
// request of major version 0: none parsed, or a simple GET), under a
// 30-second budget.  Returns the send result.
int HttpSendStatusResponse(SocketInfo *info, int status_code, int request_major, int request_minor);

// Appends to buf the answer HttpSendStatusResponse sends, with extra_lines
// (complete header lines with their CRLF, or null) after CONNECTION.
// UPNP_E_SUCCESS, or UPNP_E_OUTOF_MEMORY with buf destroyed.
int HttpComposeStatusResponse(MemBuffer *buf, int status_code, int request_major, int request_minor,
                              const char *extra_lines);

// 1.1 when the request is above 1.0, else the request's own version.
void HttpResponseVersion(int request_major, int request_minor, int *response_major,
                         int *response_minor);

// Copies in to out; UPNP_E_INVALID_URL unless the scheme is "http" (any
// case) and the authority is not empty.  An empty path becomes "/" (a
// static text).  UPNP_E_SUCCESS otherwise.
int HttpFixUrl(const ParsedUri *in, ParsedUri *out);

// ParseUri of url[0, length), then HttpFixUrl.  UPNP_E_INVALID_URL when
// either fails.  The spans of out point into url.
int HttpFixUrlString(const char *url, size_t length, ParsedUri *out);

// HttpFixUrl of destination into fixed (its result is not checked), then a
// stream socket connected to the fixed address within kHttpDefaultTimeout
// seconds.  Returns the socket, or UPNP_E_OUTOF_SOCKET,
// UPNP_E_SOCKET_CONNECT.
int HttpConnect(const ParsedUri *destination, ParsedUri *fixed);

// Connects the stream socket sock to address, waiting at most the budget
// *timeout_secs (sock.h convention; the seconds the connect took are drawn
// from it).  The socket's blocking mode is left as it was.  UPNP_E_SUCCESS,
// or UPNP_E_SOCKET_CONNECT when the peer refuses, is unreachable or does not
// complete the connection within the budget (an expired budget fails at
// once).
int HttpConnectSocket(int sock, const struct sockaddr_storage *address, int *timeout_secs);

// Writes the product text "M.m.b p/sp, UPnP/1.0, Korvane/1.6.17\r\n" (with
// the operating system's version numbers) into out, at most size - 1 bytes
// and always terminated; the empty text when the version cannot be read.
void HttpProductString(char *out, size_t size);

#endif  // KORVANE_GENLIB_NET_HTTP_HTTPREADWRITE_H

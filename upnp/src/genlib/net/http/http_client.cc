// http_client.cc - streamed HTTP GET and POST and the one-call download.
#include "genlib/net/http/http_client.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "api/upnpdebug.h"
#include "genlib/net/http/http_busy.h"
#include "genlib/net/http/http_limits.h"
#include "upnp.h"

namespace {

// Carries streamed GETs and POSTs from composing the request to freeing the handle. The request
// makers fix the URL and compose the head, the open functions connect, send it and return a heap
// handle, and the read or write calls use that handle until its close call frees it. During a GET
// the raw buffer is a sliding window: HttpReadGet appends socket data, lets the parser advance,
// copies bytes out from entity_start and deletes them, while amount_discarded keeps the running
// total. The socket steps of one call draw on one shared budget variable.
struct BufferGuard {
  MemBuffer *buf;
  // Runs on every return of the open functions, so their error paths need not free the request
  // themselves.
  ~BufferGuard() { MemBufferDestroy(buf); }
};

// Finds the host text of url: after "//", up to the next "/".  With
// need_path, a URL without that "/" is refused.
bool FindHost(const char *url, bool need_path, const char **host, size_t *length) {
  const char *slashes = strstr(url, "//");
  if (slashes == nullptr) return false;
  *host = slashes + 2;
  const char *end = strchr(*host, '/');
  if (end == nullptr) {
    if (need_path) return false;
    *length = strlen(*host);
  } else {
    *length = static_cast<size_t>(end - *host);
  }
  UPNP_LOG(LOG_INFO, MOD_HTTP, "HOSTNAME : %.*s Length : %lu\n", static_cast<int>(*length), *host,
           static_cast<unsigned long>(*length));
  return true;
}

// The preamble every request maker shares: log, fix the URL, find the host.
int PrepareRequest(const char *url, ParsedUri *url_out, const char **host, size_t *host_length) {
  if (url == nullptr) return UPNP_E_INVALID_PARAM;
  UPNP_LOG(LOG_INFO, MOD_HTTP, "DOWNLOAD URL : %s\n", url);
  int rc = HttpFixUrlString(url, strlen(url), url_out);
  if (rc != UPNP_E_SUCCESS) return rc;
  // Searches the caller's url, not url_out, so host stays valid only as long as that string does.
  if (!FindHost(url, true, host, host_length)) return UPNP_E_INVALID_URL;
  return UPNP_E_SUCCESS;
}

// Logs the outcome and passes rc through unchanged, so each request maker can end with it.
int Composed(int rc, const MemBuffer *request) {
  if (rc != UPNP_E_SUCCESS) {
    UPNP_LOG(LOG_INFO, MOD_HTTP, "HTTP Makemessage failed\n");
  } else {
    UPNP_LOG(LOG_INFO, MOD_HTTP, "HTTP Buffer:\n%s\n----------END--------\n", request->buf);
  }
  return rc;
}

// Opens a stream socket to address into *info.
// Connects info to address within the budget *timeout_secs (sock.h
// convention), which the connect draws down.
int ConnectTo(const sockaddr_storage &address, SocketInfo *info, int *timeout_secs) {
  int sock = socket(address.ss_family, SOCK_STREAM, 0);
  if (sock < 0) return UPNP_E_SOCKET_ERROR;
  if (SocketInfoInit(info, sock) != UPNP_E_SUCCESS) {
    // SocketInfoInit failed, so the descriptor is closed directly. The callers still run
    // SocketInfoClose on info after a failure, and -1 keeps that from closing a descriptor number
    // that may have been reused.
    close(sock);
    info->socket = -1;
    return UPNP_E_SOCKET_ERROR;
  }
  if (HttpConnectSocket(sock, &address, timeout_secs) != UPNP_E_SUCCESS) {
    SocketInfoClose(info, SHUT_RDWR);
    return UPNP_E_SOCKET_CONNECT;
  }
  return UPNP_E_SUCCESS;
}

// Returns a handle that FreeGetHandle can take at once, even if no connection is ever made, or
// null when memory runs out.
HttpGetHandle *NewGetHandle() {
  HttpGetHandle *h = new (std::nothrow) HttpGetHandle;
  if (h == nullptr) return nullptr;
  memset(&h->response, 0, sizeof h->response);
  // The parser needs the method of the request, because in HTTP it helps decide whether a response
  // has a body.
  HttpParserInitResponse(&h->response, HTTP_METHOD_GET);
  SocketInfoInit(&h->connection, -1);
  h->cancel.store(0);
  return h;
}

// Also ends the life of the content type given out by the open functions, which points into a
// header of response.msg.
void FreeGetHandle(HttpGetHandle *h) {
  SocketInfoClose(&h->connection, SHUT_RDWR);
  HttpMessageDestroy(&h->response.msg);
  delete h;
}

// Entity bytes in raw that have not been handed out yet.
size_t UnreadEntityBytes(const HttpParser *p) {
  const HttpMessage &msg = p->msg;
  // Before the entity stage raw holds only head bytes, and none of them may be counted as body.
  if (p->stage < STAGE_ENTITY || msg.raw.length < p->entity_start) return 0;
  // HttpReadGet deletes what it hands out, so entity_start is the position of the next unread
  // byte, not of the first body byte ever received.
  size_t buffered = msg.raw.length - p->entity_start;
  switch (p->entity_mode) {
    case ENTITY_BY_LENGTH: {
      // With a content_length of 100 and 60 handed out, rest is 40; if 50 bytes are buffered, 40
      // are reported, so data after the body is not given out as body.
      size_t rest =
          p->content_length > msg.amount_discarded ? p->content_length - msg.amount_discarded : 0;
      return buffered < rest ? buffered : rest;
    }
    case ENTITY_UNTIL_CLOSE:
      return buffered;
    default: {
      // Chunked (or no body): the parser counts completed chunks, handed-out
      // bytes included.
      if (p->stage == STAGE_ENTITY && p->entity_mode == ENTITY_DETERMINE) return 0;
      // With 300 bytes of completed chunks and 200 handed out, 100 are ready. Further buffered
      // bytes may be chunk framing or an unfinished chunk and are left out.
      size_t seen =
          msg.entity.length > msg.amount_discarded ? msg.entity.length - msg.amount_discarded : 0;
      return seen < buffered ? seen : buffered;
    }
  }
}

// Runs the entity stage.  PS_OK to go on, with *ends_at_close raised when
// the server's close ends the body; anything else is a malformed body.
bool StepEntity(HttpParser *p, bool *ends_at_close) {
  // A finished body is not parsed again, so reads can go on draining what is still buffered.
  if (p->stage == STAGE_COMPLETE) return true;
  ParseStatus status = HttpParserParseEntity(p);
  // The flag is raised here and not lowered, so the caller starts it at false. It later tells a
  // normal end from a body cut short.
  if (status == PS_NEED_MORE_UNTIL_CLOSE) {
    *ends_at_close = true;
    return true;
  }
  if (status != PS_COMPLETE && status != PS_NEED_MORE && status != PS_CONTINUE) return false;
  // A chunk larger than a streamed download may buffer is refused.
  if (p->stage == STAGE_ENTITY && p->entity_mode == ENTITY_CHUNK_DATA &&
      p->chunk_size > kHttpMaxStreamChunk) {
    return false;
  }
  return true;
}

// Steps 4 to 9 of opening a GET: connect to peer, send the request, read the
// head and pick the body's framing.
int OpenGetOn(HttpGetHandle *h, const sockaddr_storage &peer, const MemBuffer &request,
              char **content_type, int *content_length, int *http_status, int timeout_secs) {
  // Connecting, sending and reading the head share this copy, so a slow connect leaves less time
  // for the response.
  int budget = timeout_secs;
  int rc = ConnectTo(peer, &h->connection, &budget);
  if (rc != UPNP_E_SUCCESS) return rc;
  rc = HttpWriteMessage(&h->connection, &budget, "b", request.buf, request.length);
  if (rc != UPNP_E_SUCCESS) return rc;
  int code = 0;
  rc = HttpReadResponseHead(&h->connection, &h->response, &budget, &code);
  if (rc != PS_OK) {
    // A silent or failing peer is reported as such; anything else is a bad
    // response.
    return rc == UPNP_E_TIMEDOUT || rc == UPNP_E_SOCKET_ERROR ? rc : UPNP_E_BAD_RESPONSE;
  }
  // PS_CONTINUE means a body follows and PS_COMPLETE that there is none; any other status means
  // its framing could not be settled.
  ParseStatus status = HttpParserDetermineEntity(&h->response);
  if (status != PS_CONTINUE && status != PS_COMPLETE) return UPNP_E_BAD_RESPONSE;
  if (HttpHasBadContentLength(&h->response)) return UPNP_E_BAD_RESPONSE;

  HttpParser &p = h->response;
  *http_status = p.msg.status_code;
  MemSpan type;
  HttpHeader *header = HttpFindHeader(&p.msg, HEADER_CONTENT_TYPE, &type);
  *content_type = header != nullptr ? header->value.buf : nullptr;
  // The absence of a body is tested first, and what is neither by length nor until close is
  // reported as chunked. A length of 3000000000 is reported as INT_MAX, but HttpReadGet still
  // works with the parser's full count.
  if (status == PS_COMPLETE || p.stage == STAGE_COMPLETE) {
    *content_length = 0;
  } else if (p.entity_mode == ENTITY_BY_LENGTH) {
    *content_length = p.content_length > static_cast<size_t>(INT_MAX)
                          ? INT_MAX
                          : static_cast<int>(p.content_length);
  } else if (p.entity_mode == ENTITY_UNTIL_CLOSE) {
    *content_length = HTTP_LENGTH_UNTIL_CLOSE;
  } else {
    *content_length = HTTP_LENGTH_CHUNKED;
  }
  return UPNP_E_SUCCESS;
}

// Must pass before ResetGetOutputs, which writes through all four output pointers.
bool GetOutputsValid(const char *url, void **handle, char **content_type, int *content_length,
                     int *http_status) {
  return url != nullptr && handle != nullptr && content_type != nullptr &&
         content_length != nullptr && http_status != nullptr;
}

// Runs before the first step that can fail on a URL or a socket, so an early error leaves null and
// 0 in the outputs.
void ResetGetOutputs(void **handle, char **content_type, int *content_length, int *http_status) {
  *http_status = 0;
  *handle = nullptr;
  *content_type = nullptr;
  *content_length = 0;
}

// Opens a GET whose request is already composed.
int OpenComposedGet(const sockaddr_storage &peer, const MemBuffer &request, void **handle,
                    char **content_type, int *content_length, int *http_status, int timeout_secs) {
  HttpGetHandle *h = NewGetHandle();
  if (h == nullptr) return UPNP_E_OUTOF_MEMORY;
  // The handle is published only after everything succeeded. On failure it is freed here and the
  // caller has nothing to close.
  int rc = OpenGetOn(h, peer, request, content_type, content_length, http_status, timeout_secs);
  if (rc != UPNP_E_SUCCESS) {
    FreeGetHandle(h);
    *content_type = nullptr;
    *content_length = 0;
    return rc;
  }
  *handle = h;
  return UPNP_E_SUCCESS;
}

}  // namespace

int HttpMakeGetRequest(const char *url, const char *proxy, MemBuffer *request, ParsedUri *url_out) {
  const char *host = nullptr;
  size_t host_length = 0;
  int rc = PrepareRequest(url, url_out, &host, &host_length);
  if (rc != UPNP_E_SUCCESS) return rc;
  const char *target = proxy != nullptr ? url : url_out->path_query.buf;
  size_t target_length = proxy != nullptr ? strlen(url) : url_out->path_query.length;
  rc = HttpComposeMessage(request, 1, 1, "QsbcDCUc", static_cast<int>(HTTP_METHOD_GET), target,
                          target_length, "HOST: ", host, host_length);
  return Composed(rc, request);
}

int HttpMakeRangeGetRequest(const char *url, MemBuffer *request, ParsedUri *url_out,
                            const SendPlan *plan) {
  const char *host = nullptr;
  size_t host_length = 0;
  int rc = PrepareRequest(url, url_out, &host, &host_length);
  if (rc != UPNP_E_SUCCESS) return rc;
  // Works like the direct GET, with the plan as an added last argument that the added letter in
  // the format string consumes.
  rc = HttpComposeMessage(request, 1, 1, "QsbcGDCUc", static_cast<int>(HTTP_METHOD_GET),
                          url_out->path_query.buf, url_out->path_query.length, "HOST: ", host,
                          host_length, plan);
  return Composed(rc, request);
}

int HttpMakePostRequest(const char *url, MemBuffer *request, ParsedUri *url_out, int content_length,
                        const char *content_type) {
  // Of the negative values only the two markers pass. The last branch below relies on this when it
  // takes whatever remains as HTTP_LENGTH_UNTIL_CLOSE.
  if (content_length < 0 && content_length != HTTP_LENGTH_CHUNKED &&
      content_length != HTTP_LENGTH_UNTIL_CLOSE) {
    return UPNP_E_INVALID_PARAM;
  }
  const char *host = nullptr;
  size_t host_length = 0;
  int rc = PrepareRequest(url, url_out, &host, &host_length);
  if (rc != UPNP_E_SUCCESS) return rc;
  const int method = HTTP_METHOD_POST;
  const char *path = url_out->path_query.buf;
  const size_t path_length = url_out->path_query.length;
  // The three heads differ only in how they announce the end of the body: by a length, by chunked
  // framing, or not at all, in which case HttpClosePost ends it by shutting down the sending side.
  if (content_length >= 0) {
    rc = HttpComposeMessage(request, 1, 1, "QsbcDCUTNc", method, path, path_length, "HOST: ", host,
                            host_length, content_type, static_cast<int64_t>(content_length));
  } else if (content_length == HTTP_LENGTH_CHUNKED) {
    rc = HttpComposeMessage(request, 1, 1, "QsbcDCUTKc", method, path, path_length, "HOST: ", host,
                            host_length, content_type);
  } else {
    rc = HttpComposeMessage(request, 1, 1, "QsbcDCUTc", method, path, path_length, "HOST: ", host,
                            host_length, content_type);
  }
  return Composed(rc, request);
}

// Parses as far as the buffered bytes allow and reads from the socket only when the parser asks
// for more.
int HttpReadResponseHead(SocketInfo *connection, HttpParser *parser, int *timeout_secs,
                         int *http_error_code) {
  char buffer[kHttpReadBufferSize];
  for (;;) {
    ParseStatus status;
    if (parser->stage == STAGE_STATUS_LINE) {
      status = HttpParserParseStatusLine(parser);
    } else if (parser->stage == STAGE_HEADERS) {
      status = HttpParserParseHeaders(parser);
    } else if (parser->stage == STAGE_ENTITY) {
      // Body bytes that arrived with the last piece of the head stay in raw, where
      // UnreadEntityBytes finds them.
      return PS_OK;
    } else {
      return PS_FAILED;
    }
    if (status == PS_OK) continue;
    if (status != PS_NEED_MORE) return status;
    // Tested only while the head is incomplete, because once it is complete raw may rightly hold
    // body bytes too.
    if (parser->msg.raw.length > kHttpMaxHeadSize) {
      *http_error_code = 400;
      return UPNP_E_BAD_HTTPMSG;
    }
    int n = SocketRead(connection, buffer, sizeof buffer, timeout_secs);
    if (n < 0) {
      *http_error_code = parser->http_error_code;
      return n;
    }
    if (n == 0) {
      *http_error_code = 400;
      return UPNP_E_BAD_HTTPMSG;
    }
    if (MemBufferAppend(&parser->msg.raw, buffer, static_cast<size_t>(n)) != UPNP_E_SUCCESS) {
      parser->http_error_code = 500;
      return PS_FAILED;
    }
  }
}

int HttpOpenGetProxy(const char *url, const char *proxy, void **handle, char **content_type,
                     int *content_length, int *http_status, int timeout_secs) {
  if (!GetOutputsValid(url, handle, content_type, content_length, http_status)) {
    return UPNP_E_INVALID_PARAM;
  }
  ResetGetOutputs(handle, content_type, content_length, http_status);
  MemBuffer request;
  MemBufferInit(&request);
  BufferGuard guard{&request};
  ParsedUri url_parsed;
  int rc = HttpMakeGetRequest(url, proxy, &request, &url_parsed);
  if (rc != UPNP_E_SUCCESS) return rc;
  // Points into one of the two parsed URLs, so proxy_parsed is declared outside the if to outlive
  // it. With a proxy only the connection's target changes; the request still names url's host.
  const sockaddr_storage *peer = &url_parsed.host_port.address;
  ParsedUri proxy_parsed;
  if (proxy != nullptr) {
    rc = HttpFixUrlString(proxy, strlen(proxy), &proxy_parsed);
    if (rc != UPNP_E_SUCCESS) return rc;
    peer = &proxy_parsed.host_port.address;
  }
  return OpenComposedGet(*peer, request, handle, content_type, content_length, http_status,
                         timeout_secs);
}

int HttpOpenGetEx(const char *url, void **handle, char **content_type, int *content_length,
                  int *http_status, int first, int last, int timeout_secs) {
  if (!GetOutputsValid(url, handle, content_type, content_length, http_status)) {
    return UPNP_E_INVALID_PARAM;
  }
  ResetGetOutputs(handle, content_type, content_length, http_status);
  if (last < first) return UPNP_E_INTERNAL_ERROR;
  SendPlan plan;
  memset(&plan, 0, sizeof plan);
  // Both ends are inclusive: 0 and 99 ask for 100 bytes, and equal values for a single byte.
  snprintf(plan.range_header, sizeof plan.range_header, "Range: bytes=%d-%d\r\n", first, last);
  MemBuffer request;
  MemBufferInit(&request);
  BufferGuard guard{&request};
  ParsedUri url_parsed;
  int rc = HttpMakeRangeGetRequest(url, &request, &url_parsed, &plan);
  if (rc != UPNP_E_SUCCESS) return rc;
  // A server may ignore the range and send the whole body, so the caller has to tell 206 from 200
  // by *http_status.
  return OpenComposedGet(url_parsed.host_port.address, request, handle, content_type,
                         content_length, http_status, timeout_secs);
}

int HttpReadGet(void *handle, char *buffer, size_t *size, int timeout_secs) {
  // A null buffer is accepted only together with a size of 0, where nothing would be copied.
  if (handle == nullptr || size == nullptr || (buffer == nullptr && *size != 0)) {
    if (size != nullptr) *size = 0;
    return UPNP_E_INVALID_PARAM;
  }
  HttpGetHandle *h = static_cast<HttpGetHandle *>(handle);
  HttpParser *p = &h->response;
  if (*size == 0) return UPNP_E_SUCCESS;
  bool ends_at_close = false;
  // Parses what earlier reads left in raw. It also has to run before the first socket read, so
  // that ends_at_close is known if the server closes at once.
  if (!StepEntity(p, &ends_at_close)) {
    *size = 0;
    return UPNP_E_BAD_RESPONSE;
  }
  int budget = timeout_secs;
  char chunk[kHttpReadBufferSize];
  // Waits for the full amount: a call for 1000 bytes with 400 ready keeps reading until 1000 are
  // there, the body is complete, the download is cancelled or a read fails.
  while (UnreadEntityBytes(p) < *size && h->cancel.load() == 0 && p->stage != STAGE_COMPLETE) {
    int n = SocketRead(&h->connection, chunk, sizeof chunk, &budget);
    if (n < 0) {
      *size = 0;
      return n;
    }
    if (n == 0) {
      // A close is a normal end only for a body that runs until close; with a length or chunks it
      // means the body was cut short.
      if (!ends_at_close) {
        *size = 0;
        p->http_error_code = 400;
        return UPNP_E_BAD_HTTPMSG;
      }
      UPNP_LOG(LOG_INFO, MOD_HTTP, "<<< (RECVD) <<<\n%s\n-----------------\n",
               p->msg.raw.buf != nullptr ? p->msg.raw.buf : "");
      // Later calls then skip the socket, hand out the bytes still buffered and finally report a
      // size of 0.
      p->stage = STAGE_COMPLETE;
      break;
    }
    if (MemBufferAppend(&p->msg.raw, chunk, static_cast<size_t>(n)) != UPNP_E_SUCCESS) {
      *size = 0;
      p->http_error_code = 500;
      return UPNP_E_OUTOF_MEMORY;
    }
    // Each append needs a parse, because the count of ready bytes in a chunked body grows only
    // when the parser completes a chunk.
    if (!StepEntity(p, &ends_at_close)) {
      *size = 0;
      return UPNP_E_BAD_RESPONSE;
    }
  }
  if (h->cancel.load() != 0) {
    *size = 0;
    return UPNP_E_CANCELED;
  }
  size_t available = UnreadEntityBytes(p);
  // At the end of the body a call for 1000 bytes with 250 left returns 250, and the next one 0.
  if (available < *size) *size = available;
  if (*size == 0) return UPNP_E_SUCCESS;
  memcpy(buffer, p->msg.raw.buf + p->entity_start, *size);
  // Keeps raw from growing with the length of the download. The cursor has to move with the data:
  // with entity_start at 200 and 300 bytes removed, a cursor at 700 goes to 400 and one at 350 to
  // 200.
  MemBufferDelete(&p->msg.raw, p->entity_start, *size);
  // Keep the scanner on the same byte it was on (never before the entity).
  p->scanner.cursor =
      p->scanner.cursor >= p->entity_start + *size ? p->scanner.cursor - *size : p->entity_start;
  // UnreadEntityBytes subtracts this total from the body's length, so it must grow by exactly the
  // number of bytes deleted.
  p->msg.amount_discarded += *size;
  return UPNP_E_SUCCESS;
}

// Adds what was handed out to what is ready: 500 bytes read and 120 waiting give 620. Bytes of an
// unfinished chunk are not counted yet.
int HttpGetProgress(void *handle, size_t *received, size_t *total) {
  if (handle == nullptr || received == nullptr || total == nullptr) return UPNP_E_INVALID_PARAM;
  const HttpParser *p = &static_cast<HttpGetHandle *>(handle)->response;
  *received = p->msg.amount_discarded + UnreadEntityBytes(p);
  *total = p->entity_mode == ENTITY_BY_LENGTH ? p->content_length : 0;
  return UPNP_E_SUCCESS;
}

int HttpCancelGet(void *handle) {
  if (handle == nullptr) return UPNP_E_INVALID_PARAM;
  // Does not wake a read that is blocked in SocketRead; the flag is seen once that read returns.
  // Nothing lowers it again, so the handle gives out no more bytes and only remains to be closed.
  static_cast<HttpGetHandle *>(handle)->cancel.store(1);
  return UPNP_E_SUCCESS;
}

int HttpCloseGet(void *handle) {
  if (handle == nullptr) return UPNP_E_INVALID_PARAM;
  // No lock guards this, so the caller must make sure that no other thread is still in, or about
  // to call, HttpCancelGet with this handle.
  FreeGetHandle(static_cast<HttpGetHandle *>(handle));
  return UPNP_E_SUCCESS;
}

int HttpOpenPost(const char *url, void **handle, const char *content_type, int content_length,
                 int timeout_secs) {
  if (url == nullptr || handle == nullptr || content_type == nullptr) return UPNP_E_INVALID_PARAM;
  *handle = nullptr;
  MemBuffer request;
  MemBufferInit(&request);
  BufferGuard guard{&request};
  ParsedUri url_parsed;
  int rc = HttpMakePostRequest(url, &request, &url_parsed, content_length, content_type);
  if (rc != UPNP_E_SUCCESS) return rc;
  HttpPostHandle *h = new (std::nothrow) HttpPostHandle;
  if (h == nullptr) return UPNP_E_OUTOF_MEMORY;
  SocketInfoInit(&h->connection, -1);
  // Kept because HttpWritePost picks the framing by it, and HttpClosePost the way the body ends.
  h->content_length = content_length;
  int budget = timeout_secs;
  rc = ConnectTo(url_parsed.host_port.address, &h->connection, &budget);
  if (rc == UPNP_E_SUCCESS) {
    rc = HttpWriteMessage(&h->connection, &budget, "b", request.buf, request.length);
  }
  // Failures of the connect and of the send meet here, and the handle is freed before the caller
  // could see it.
  if (rc != UPNP_E_SUCCESS) {
    SocketInfoClose(&h->connection, SHUT_RDWR);
    delete h;
    return rc;
  }
  *handle = h;
  return UPNP_E_SUCCESS;
}

int HttpWritePost(void *handle, char *buffer, size_t *size, int timeout_secs) {
  if (handle == nullptr || size == nullptr || buffer == nullptr) {
    if (size != nullptr) *size = 0;
    return UPNP_E_INVALID_PARAM;
  }
  HttpPostHandle *h = static_cast<HttpPostHandle *>(handle);
  int budget = timeout_secs;
  int written = 0;
  if (h->content_length != HTTP_LENGTH_CHUNKED) {
    if (*size == 0) return UPNP_E_SUCCESS;
    // These bytes go out without framing, and keeping their total to the announced length is up to
    // the caller.
    written = SocketWrite(&h->connection, buffer, *size, &budget);
  } else {
    // A chunk of size 0 is what ends a chunked body, so an empty write must send nothing.
    if (*size == 0) return UPNP_E_SUCCESS;
    // 20 bytes cover the framing: at most 16 hex digits for a 64-bit size, a CRLF after them and a
    // CRLF after the data.
    char *framed = static_cast<char *>(malloc(*size + 20));
    if (framed == nullptr) {
      *size = 0;
      return UPNP_E_OUTOF_MEMORY;
    }
    // A size of 26 gives "1a" and CRLF, so line is 4, 32 bytes are sent and *size comes back as
    // 32, not 26. The data overwrites the terminator written here.
    int line = snprintf(framed, 20, "%zx\r\n", *size);
    memcpy(framed + line, buffer, *size);
    memcpy(framed + line + *size, "\r\n", 2);
    written = SocketWrite(&h->connection, framed, static_cast<size_t>(line) + *size + 2, &budget);
    free(framed);
  }
  if (written < 0) {
    *size = 0;
    // -1 is a plain write failure and gets a code of its own; other negative values are passed on
    // as results.
    return written == -1 ? UPNP_E_SOCKET_WRITE : written;
  }
  *size = static_cast<size_t>(written);
  return UPNP_E_SUCCESS;
}

int HttpClosePost(void *handle, int *http_status, int timeout_secs) {
  // This is the one return that leaves the handle alive. Past it the handle is freed whatever the
  // receive returns.
  if (handle == nullptr || http_status == nullptr) return UPNP_E_INVALID_PARAM;
  HttpPostHandle *h = static_cast<HttpPostHandle *>(handle);
  int budget = timeout_secs;
  // A post with an announced length needs no end marker. For one that runs until close only the
  // sending side is shut down, so the response can still be received.
  if (h->content_length == HTTP_LENGTH_CHUNKED) {
    // The cast gives the length the same type as in the other "b" calls; a plain 5 would be an
    // int. A failed send is not reported here, as the receive below decides the result.
    HttpWriteMessage(&h->connection, &budget, "b", "0\r\n\r\n", static_cast<size_t>(5));
  } else if (h->content_length == HTTP_LENGTH_UNTIL_CLOSE) {
    // The body ends when the server sees the end of the stream.
    shutdown(h->connection.socket, SHUT_WR);
  }
  HttpParser response;
  int code = 0;
  // After UPNP_E_OUTOF_BOUNDS the status is still taken from the message, as after success; for
  // other results the receiver's code is used.
  int rc = http_RecvMessage(&h->connection, &response, HTTP_METHOD_POST, &budget, &code);
  *http_status =
      rc == UPNP_E_SUCCESS || rc == UPNP_E_OUTOF_BOUNDS ? response.msg.status_code : code;
  SocketInfoClose(&h->connection, SHUT_RDWR);
  HttpMessageDestroy(&response.msg);
  delete h;
  return rc;
}

int HttpDownloadUrlItem(const char *url, char **document, char *content_type) {
  if (url == nullptr || document == nullptr || content_type == nullptr) {
    return UPNP_E_INVALID_PARAM;
  }
  *document = nullptr;
  size_t length = 0;
  int rc = HttpDownloadUrl(url, kHttpDefaultTimeout, document, &length, content_type);
  // A positive result is an HTTP status, so 404 becomes UPNP_E_INVALID_URL and 408
  // UPNP_E_TIMEDOUT. Zero and negative results are returned as they are.
  if (rc > 0) {
    free(*document);  // only set for status 200; still null here
    *document = nullptr;
    // A server that gave up waiting (408) or had no room (503) says so.
    return HttpBusyResult(rc, UPNP_E_INVALID_URL);
  }
  return rc;
}

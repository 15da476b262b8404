// http_recv.cc - http_RecvMessage and HttpExchangeRequest.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "api/upnpdebug.h"
#include "genlib/net/http/http_limits.h"
#include "genlib/net/http/http_receive.h"
#include "genlib/net/http/httpreadwrite.h"
#include "upnp.h"

namespace {

void LogReceived(HttpParser *parser) {
  // A parser that has received no bytes may have a null raw buffer, and %s needs a string, so an
  // empty one stands in.
  UPNP_LOG(LOG_INFO, MOD_HTTP, "<<< (RECVD) <<<\n%s\n-----------------\n",
           parser->msg.raw.buf != nullptr ? parser->msg.raw.buf : "");
  HttpPrintMessage(&parser->msg);
}

// Entity bytes the parser holds or has handed out so far (chunk framing
// still waiting in raw included).
size_t EntityBytesSoFar(const HttpParser *parser) {
  const HttpMessage &msg = parser->msg;
  // Without the length check the unsigned subtraction below could wrap to a huge count and fail
  // the message as too large.
  if (parser->stage < STAGE_ENTITY || msg.raw.length < parser->entity_start) return 0;
  // Adding the discarded bytes keeps the total from shrinking when body data leaves raw: with
  // entity_start 200, raw length 1200 and 3000 discarded, the result is 4000.
  return msg.raw.length - parser->entity_start + msg.amount_discarded;
}

// Size of a complete message's body.
size_t CompleteEntityLength(const HttpParser *parser) {
  if (parser->entity_mode == ENTITY_BY_LENGTH) return parser->content_length;
  return parser->msg.entity.length;
}

HttpReceiveProgress Fail(HttpReceiveState *state, int result, int http_error) {
  state->result = result;
  state->http_error = http_error;
  return HTTP_RECEIVE_FAILED;
}

}  // namespace

HttpReceiveProgress HttpReceiveFeed(HttpParser *parser, HttpReceiveState *state, const char *bytes,
                                    size_t count) {
  // The maximum is read anew for each piece, so a change to it applies from the next piece of a
  // message already under way.
  return HttpReceiveFeedLimited(parser, state, bytes, count, HttpMaxContentLength());
}

HttpReceiveProgress HttpReceiveFeedLimited(HttpParser *parser, HttpReceiveState *state,
                                           const char *bytes, size_t count, size_t limit) {
  // The piece is parsed before the bounds are looked at, so raw can overshoot a bound by up to
  // count bytes.
  const ParseStatus status = HttpParserAppend(parser, bytes, count);
  if (status == PS_COMPLETE) {
    // A message can complete within one piece and never reach the checks further down, so its body
    // is measured here. A body of exactly limit bytes passes.
    if (limit != 0 && CompleteEntityLength(parser) > limit) {
      return Fail(state, UPNP_E_OUTOF_BOUNDS, 413);
    }
    return HTTP_RECEIVE_DONE;
  }
  if (status == PS_NEED_MORE_UNTIL_CLOSE) {
    // Remembered across pieces because HttpReceivePeerClosedLimited later uses it to tell a proper
    // end from a broken-off message.
    state->ends_at_close = 1;
  } else if (status != PS_NEED_MORE) {
    return Fail(state, UPNP_E_BAD_HTTPMSG, parser->http_error_code);
  }
  // Bounds on what the peer can make us hold before the message ends.
  if (parser->stage < STAGE_ENTITY) {
    // Until the entity stage raw holds nothing but the head, so its length is the head's size:
    // 65536 bytes pass, 65537 fail.
    if (parser->msg.raw.length > kHttpMaxHeadSize) return Fail(state, UPNP_E_BAD_HTTPMSG, 400);
    return HTTP_RECEIVE_MORE;
  }
  // This has to come before the limit test: the malformed length is stored as the largest size_t,
  // which would be answered with 413 instead of 400, or, with no limit, waited for without end.
  if (HttpHasBadContentLength(parser)) return Fail(state, UPNP_E_BAD_HTTPMSG, 400);
  // With a limit of 1000, a CONTENT-LENGTH of 1001 fails before the body arrives. A chunked body
  // is stopped here once more than 5096 bytes are counted; a smaller excess is caught when the
  // message completes or the peer closes.
  if (limit != 0 && ((parser->entity_mode == ENTITY_BY_LENGTH && parser->content_length > limit) ||
                     EntityBytesSoFar(parser) > limit + kHttpChunkFramingSlack)) {
    return Fail(state, UPNP_E_OUTOF_BOUNDS, 413);
  }
  return HTTP_RECEIVE_MORE;
}

HttpReceiveProgress HttpReceivePeerClosed(HttpParser *parser, HttpReceiveState *state) {
  return HttpReceivePeerClosedLimited(parser, state, HttpMaxContentLength());
}

HttpReceiveProgress HttpReceivePeerClosedLimited(HttpParser *parser, HttpReceiveState *state,
                                                 size_t limit) {
  // A close inside the head, or before a declared length or the last chunk has arrived, leaves the
  // flag at 0 and fails.
  if (!state->ends_at_close) return Fail(state, UPNP_E_BAD_HTTPMSG, 400);
  if (limit != 0 && parser->msg.entity.length > limit) return Fail(state, UPNP_E_OUTOF_BOUNDS, 413);
  return HTTP_RECEIVE_DONE;
}

namespace {

// http_RecvMessage with an explicit body limit (0: none).
int RecvMessage(SocketInfo *info, HttpParser *parser, int request_method, int *timeout_secs,
                int *http_error_code, size_t limit) {
  // HTTP_METHOD_UNKNOWN means a request is expected. For a response the parser needs the method it
  // answers, since a reply to HEAD, for example, has no body.
  if (request_method == HTTP_METHOD_UNKNOWN) {
    HttpParserInitRequest(parser);
  } else {
    HttpParserInitResponse(parser, request_method);
  }
  char buffer[kHttpReadBufferSize];
  HttpReceiveState state = {0, UPNP_E_SUCCESS, 400};
  int rc = UPNP_E_SUCCESS;
  int code = 400;
  for (;;) {
    const int n = SocketRead(info, buffer, sizeof buffer, timeout_secs);
    if (n < 0) {
      // A read error keeps the socket layer's negative code as the result, while the HTTP status
      // comes from the parser.
      rc = n;
      code = parser->http_error_code;
      break;
    }
    // A read of 0 bytes is the peer's close, which may complete the message or break it off.
    const HttpReceiveProgress progress =
        n == 0 ? HttpReceivePeerClosedLimited(parser, &state, limit)
               : HttpReceiveFeedLimited(parser, &state, buffer, static_cast<size_t>(n), limit);
    if (progress == HTTP_RECEIVE_MORE) continue;
    // A complete message is logged, also when it is then refused as too large.
    if (progress == HTTP_RECEIVE_DONE || parser->stage == STAGE_COMPLETE ||
        (n == 0 && state.ends_at_close)) {
      LogReceived(parser);
    }
    if (progress == HTTP_RECEIVE_FAILED) {
      rc = state.result;
      code = state.http_error;
    }
    break;
  }
  if (rc != UPNP_E_SUCCESS) {
    // Written on failure alone; after success the caller's variable keeps its old value.
    if (http_error_code != nullptr) *http_error_code = code;
    UPNP_LOG(LOG_ALL, MOD_HTTP, "(http_RecvMessage): Error %d, http_error_code = %d.\n", rc, code);
  }
  return rc;
}

}  // namespace

int http_RecvMessage(SocketInfo *info, HttpParser *parser, int request_method, int *timeout_secs,
                     int *http_error_code) {
  // HttpClientBodyLimit turns a maximum of 0 into 32 MiB, so a receive through this function is
  // always bounded.
  return RecvMessage(info, parser, request_method, timeout_secs, http_error_code,
                     HttpClientBodyLimit());
}

int HttpExchangeRequest(const ParsedUri *destination, const char *request, size_t length,
                        int request_method, int timeout_secs, HttpParser *response) {
  return HttpExchangeRequestLimited(destination, request, length, request_method, timeout_secs,
                                    HttpClientBodyLimit(), response);
}

int HttpExchangeRequestLimited(const ParsedUri *destination, const char *request, size_t length,
                               int request_method, int timeout_secs, size_t max_body,
                               HttpParser *response) {
  const sockaddr_storage &address = destination->host_port.address;
  int sock = socket(address.ss_family, SOCK_STREAM, 0);
  if (sock < 0) {
    // Each early return initialises response, because callers such as HttpDownloadUrl destroy its
    // message whatever the result.
    HttpParserInitResponse(response, request_method);
    return UPNP_E_SOCKET_ERROR;
  }
  SocketInfo info;
  if (SocketInfoInit(&info, sock) != UPNP_E_SUCCESS) {
    // The plain close belongs to this path alone; once SocketInfoInit succeeds, the later exits
    // close through info.
    close(sock);
    HttpParserInitResponse(response, request_method);
    return UPNP_E_SOCKET_ERROR;
  }
  // Connecting, sending and receiving draw down one budget, so a peer that
  // never accepts, never reads or never answers costs at most timeout_secs.
  int budget = timeout_secs;
  // The budget comes back reduced by the whole seconds used: 30 with 4.7 seconds of connecting
  // leaves 26. A spent budget becomes -1, as 0 would mean no limit.
  if (HttpConnectSocket(sock, &address, &budget) != UPNP_E_SUCCESS) {
    SocketInfoClose(&info, SHUT_RDWR);
    HttpParserInitResponse(response, request_method);
    return UPNP_E_SOCKET_CONNECT;
  }
  int rc = HttpWriteMessage(&info, &budget, "b", request, length);
  if (rc != UPNP_E_SUCCESS) {
    SocketInfoClose(&info, SHUT_RDWR);
    HttpParserInitResponse(response, request_method);
    return rc;
  }
  int code = 0;
  // RecvMessage initialises response itself, so this path does not. The HTTP status in code goes
  // no further; the caller sees rc and whatever response holds.
  rc = RecvMessage(&info, response, request_method, &budget, &code, max_body);
  SocketInfoClose(&info, SHUT_RDWR);
  return rc;
}

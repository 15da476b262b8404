// http_recv.cc - http_RecvMessage and HttpExchangeRequest.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "api/upnpdebug.h"
#include "genlib/net/http/http_limits.h"
#include "genlib/net/http/httpreadwrite.h"
#include "upnp.h"

namespace {

void LogReceived(HttpParser *parser) {
  UPNP_LOG(LOG_INFO, MOD_HTTP, "<<< (RECVD) <<<\n%s\n-----------------\n",
           parser->msg.raw.buf != nullptr ? parser->msg.raw.buf : "");
  HttpPrintMessage(&parser->msg);
}

// Entity bytes the parser holds or has handed out so far (chunk framing
// still waiting in raw included).
size_t EntityBytesSoFar(const HttpParser *parser) {
  const HttpMessage &msg = parser->msg;
  if (parser->stage < STAGE_ENTITY || msg.raw.length < parser->entity_start) return 0;
  return msg.raw.length - parser->entity_start + msg.amount_discarded;
}

// Size of a complete message's body.
size_t CompleteEntityLength(const HttpParser *parser) {
  if (parser->entity_mode == ENTITY_BY_LENGTH) return parser->content_length;
  return parser->msg.entity.length;
}

// http_RecvMessage with an explicit body limit (0: none).
int RecvMessage(SocketInfo *info, HttpParser *parser, int request_method, int *timeout_secs,
                int *http_error_code, size_t limit) {
  if (request_method == HTTP_METHOD_UNKNOWN) {
    HttpParserInitRequest(parser);
  } else {
    HttpParserInitResponse(parser, request_method);
  }
  char buffer[kHttpReadBufferSize];
  bool ends_at_close = false;
  int rc = UPNP_E_SUCCESS;
  int code = 400;
  for (;;) {
    int n = SocketRead(info, buffer, sizeof buffer, timeout_secs);
    if (n < 0) {
      rc = n;
      code = parser->http_error_code;
      break;
    }
    if (n == 0) {
      if (ends_at_close) {
        LogReceived(parser);
        if (limit != 0 && parser->msg.entity.length > limit) {
          rc = UPNP_E_OUTOF_BOUNDS;
          code = 413;
        }
        break;
      }
      rc = UPNP_E_BAD_HTTPMSG;
      code = 400;
      break;
    }
    ParseStatus status = HttpParserAppend(parser, buffer, static_cast<size_t>(n));
    if (status == PS_COMPLETE) {
      LogReceived(parser);
      if (limit != 0 && CompleteEntityLength(parser) > limit) {
        rc = UPNP_E_OUTOF_BOUNDS;
        code = 413;
      }
      break;
    }
    if (status == PS_NEED_MORE_UNTIL_CLOSE) {
      ends_at_close = true;
    } else if (status != PS_NEED_MORE) {
      rc = UPNP_E_BAD_HTTPMSG;
      code = parser->http_error_code;
      break;
    }
    // Bounds on what the peer can make us hold before the message ends.
    if (parser->stage < STAGE_ENTITY) {
      if (parser->msg.raw.length > kHttpMaxHeadSize) {
        rc = UPNP_E_BAD_HTTPMSG;
        code = 400;
        break;
      }
      continue;
    }
    if (HttpHasBadContentLength(parser)) {
      rc = UPNP_E_BAD_HTTPMSG;
      code = 400;
      break;
    }
    if (limit != 0 && ((parser->entity_mode == ENTITY_BY_LENGTH && parser->content_length > limit) ||
                       EntityBytesSoFar(parser) > limit + kHttpChunkFramingSlack)) {
      rc = UPNP_E_OUTOF_BOUNDS;
      code = 413;
      break;
    }
  }
  if (rc != UPNP_E_SUCCESS) {
    if (http_error_code != nullptr) *http_error_code = code;
    UPNP_LOG(LOG_ALL, MOD_HTTP, "(http_RecvMessage): Error %d, http_error_code = %d.\n", rc, code);
  }
  return rc;
}

}  // namespace

int http_RecvMessage(SocketInfo *info, HttpParser *parser, int request_method, int *timeout_secs,
                     int *http_error_code) {
  return RecvMessage(info, parser, request_method, timeout_secs, http_error_code,
                     HttpMaxContentLength());
}

int HttpExchangeRequest(const ParsedUri *destination, const char *request, size_t length,
                        int request_method, int timeout_secs, HttpParser *response) {
  return HttpExchangeRequestLimited(destination, request, length, request_method, timeout_secs,
                                    HttpMaxContentLength(), response);
}

int HttpExchangeRequestLimited(const ParsedUri *destination, const char *request, size_t length,
                               int request_method, int timeout_secs, size_t max_body,
                               HttpParser *response) {
  const sockaddr_storage &address = destination->host_port.address;
  int sock = socket(address.ss_family, SOCK_STREAM, 0);
  if (sock < 0) {
    HttpParserInitResponse(response, request_method);
    return UPNP_E_SOCKET_ERROR;
  }
  SocketInfo info;
  if (SocketInfoInit(&info, sock) != UPNP_E_SUCCESS) {
    close(sock);
    HttpParserInitResponse(response, request_method);
    return UPNP_E_SOCKET_ERROR;
  }
  // Connecting, sending and receiving draw down one budget, so a peer that
  // never accepts, never reads or never answers costs at most timeout_secs.
  int budget = timeout_secs;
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
  rc = RecvMessage(&info, response, request_method, &budget, &code, max_body);
  SocketInfoClose(&info, SHUT_RDWR);
  return rc;
}

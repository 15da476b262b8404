// web_post.cc - POST uploads into virtual files.
#include "genlib/net/http/web_post.h"

#include <cstring>
#include <new>
#include <vector>

#include "api/upnpdebug.h"
#include "genlib/net/http/http_limits.h"
#include "genlib/net/http/webserver.h"
#include "genlib/miniserver/miniserver_internal.h"

namespace {

// Bytes read from the socket at a time (and the largest piece written).
constexpr size_t kPostPiece = 65536;

// The upload being received: the open file and the Write callback.
struct Upload {
  UpnpWebFileHandle handle;
  VDCallback_Write write;
};

// Hands bytes to the Write callback, in pieces.  False when it fails.
bool WritePieces(const Upload &file, const char *bytes, size_t count) {
  while (count > 0) {
    const size_t piece = count < kPostPiece ? count : kPostPiece;
    const int n = file.write(file.handle, const_cast<char *>(bytes), piece);
    if (n < 0) return false;
    bytes += piece;
    count -= piece;
  }
  return true;
}

bool OverLimit(size_t length) {
  const size_t limit = HttpMaxContentLength();
  return limit != 0 && length > limit;
}

// A body delimited by CONTENT-LENGTH: the bytes already received, then the
// rest straight from the socket, so memory stays bounded by one piece.
int ReceiveByLength(HttpParser *parser, SocketInfo *info, const Upload &file,
                    std::vector<char> *buffer) {
  size_t remaining = parser->content_length;
  MemBuffer *raw = &parser->msg.raw;
  if (raw->length > parser->entity_start) {
    size_t present = raw->length - parser->entity_start;
    if (present > remaining) present = remaining;
    if (!WritePieces(file, raw->buf + parser->entity_start, present)) return 500;
    remaining -= present;
  }
  while (remaining > 0) {
    // Each read waits at most the request budget: a client that stops
    // sending is cut off (503) instead of holding its worker for good, while
    // a slow but steady upload goes on.
    int timeout = MiniServerRequestTimeout();
    const size_t want = remaining < buffer->size() ? remaining : buffer->size();
    const int n = SocketRead(info, buffer->data(), want, &timeout);
    if (n == 0) return 400;
    if (n < 0) return 503;
    if (!WritePieces(file, buffer->data(), static_cast<size_t>(n))) return 500;
    remaining -= static_cast<size_t>(n);
  }
  return 200;
}

// A chunked body: the parser removes the framing and keeps the whole body in
// its buffer, so the body is bounded by the library's maximum content length
// (413 above it); every completed entity byte is written as soon as it is
// there.
int ReceiveThroughParser(HttpParser *parser, ParseStatus status, SocketInfo *info,
                         const Upload &file, std::vector<char> *buffer) {
  size_t written = 0;
  bool until_close = status == PS_NEED_MORE_UNTIL_CLOSE;
  for (;;) {
    const size_t have = parser->msg.entity.length;
    if (OverLimit(have)) return 413;
    if (have > written) {
      if (!WritePieces(file, parser->msg.raw.buf + parser->entity_start + written, have - written))
        return 500;
      written = have;
    }
    if (status == PS_COMPLETE) return 200;
    int timeout = MiniServerRequestTimeout();  // as above
    const int n = SocketRead(info, buffer->data(), buffer->size(), &timeout);
    if (n < 0) return 503;
    if (n == 0) {
      if (!until_close) return 400;
      UPNP_LOG(LOG_INFO, MOD_HTTP, "<<< (RECVD) <<<\n%s\n-----------------\n",
               parser->msg.raw.buf != nullptr ? parser->msg.raw.buf : "");
      HttpPrintMessage(&parser->msg);
      parser->stage = STAGE_COMPLETE;
      status = PS_COMPLETE;
      continue;
    }
    status = HttpParserAppend(parser, buffer->data(), static_cast<size_t>(n));
    if (status == PS_NEED_MORE_UNTIL_CLOSE) until_close = true;
    if (status == PS_FAILED && parser->http_error_code == 500) return 500;
    if (status != PS_COMPLETE && status != PS_NEED_MORE && status != PS_NEED_MORE_UNTIL_CLOSE &&
        status != PS_CONTINUE) {
      return 400;
    }
  }
}

}  // namespace

int WebReceivePost(HttpParser *parser, SocketInfo *info, const char *file_name, SendPlan *plan) {
  if (!plan->is_virtual_file) return 404;
  const VirtualDirCallbacks callbacks = WebCallbacksSnapshot();
  if (callbacks.open == nullptr || callbacks.write == nullptr) return 500;
  const Upload file = {callbacks.open(file_name, 1), callbacks.write};
  if (file.handle == nullptr) return 500;

  int status;
  try {
    std::vector<char> buffer(kPostPiece);
    // Back into the entity stage: the body is delimited by CONTENT-LENGTH or
    // chunking, as for any other request with a body.
    parser->stage = STAGE_ENTITY;
    parser->entity_mode = ENTITY_DETERMINE;
    const ParseStatus first = HttpParserParse(parser);
    if (first == PS_FAILED || first == PS_NO_MATCH) {
      status = parser->http_error_code == 500 ? 500 : 400;
    } else if (parser->entity_mode == ENTITY_BY_LENGTH && parser->stage != STAGE_COMPLETE) {
      status = ReceiveByLength(parser, info, file, &buffer);
    } else if (parser->entity_mode == ENTITY_BY_LENGTH) {
      status = WritePieces(file, parser->msg.raw.buf + parser->entity_start, parser->content_length)
                   ? 200
                   : 500;
    } else {
      status = ReceiveThroughParser(parser, first, info, file, &buffer);
    }
  } catch (const std::bad_alloc &) {
    status = 500;
  }
  if (callbacks.close != nullptr) callbacks.close(file.handle);
  return status;
}

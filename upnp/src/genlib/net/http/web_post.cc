// web_post.cc - POST uploads into virtual files.
#include "genlib/net/http/web_post.h"

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "api/upnpapi.h"
#include "api/upnpdebug.h"
#include "genlib/miniserver/miniserver_internal.h"
#include "genlib/net/http/http_limits.h"
#include "genlib/net/http/web_send_loop.h"
#include "genlib/net/http/web_transfer.h"
#include "genlib/net/http/webserver.h"
#include "genlib/reactor/reactor.h"
#include "genlib/reactor/server_loop.h"
#include "no_destructor.h"
#include "thread_pool.h"

namespace {

// Bytes read from the socket at a time (and the largest piece written).
constexpr size_t kPostPiece = 65536;
// How long a piece waits before it is offered to a full pool again.
constexpr int64_t kPoolRetryMs = 20;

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

// Where no loop can take it: the rest of a body delimited by CONTENT-LENGTH,
// straight from the socket on the worker, so memory stays bounded by one
// piece.
int ReceiveByLength(HttpParser *, SocketInfo *info, const Upload &file, std::vector<char> *buffer,
                    size_t remaining) {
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
                         const Upload &file, std::vector<char> *buffer, size_t written) {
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

// --- the body read by the server's loop ------------------------------------
//
// The loop reads the body; each piece it read goes to a worker of the
// MiniServer pool that hands it to the Write callback, and the loop reads
// the next one only once that worker is done (one piece in memory, pieces in
// order).  The whole body has the request budget; the reply goes out through
// the loop as every other answer.  The Close callback and the reply run on
// a worker too.

struct LoopUpload : public ReactorHandler {
  int sock = -1;
  Upload file{};
  VDCallback_Close close_file = nullptr;
  SendPlan plan{};
  HttpParser *parser = nullptr;  // the request's, kept with its owner
  void *owner = nullptr;
  void (*release)(void *) = nullptr;
  bool by_length = true;
  bool until_close = false;
  size_t remaining = 0;  // by length: bytes still to come
  size_t written = 0;    // through the parser: entity bytes written
  std::vector<char> piece;
  size_t piece_length = 0;
  const char *piece_at = nullptr;
  bool at_worker = false;
  bool write_failed = false;
  bool expired = false;
  bool cut = false;  // the loop stops: no reply, only release
  int status = 0;    // the reply's, once known
  uint64_t timer = 0;
  uint64_t retry_timer = 0;  // a piece waits for room in the pool
  size_t index = 0;          // in the loop's table
  void OnEvents(uint32_t events) override;
};

// The loop thread's uploads.
struct UploadTable {
  std::vector<LoopUpload *> all;
};
NoDestructor<UploadTable> g_uploads;  // outlives the exit handlers
std::atomic<int> g_upload_count{0};

void ForgetUpload(LoopUpload *u) {
  UploadTable *t = g_uploads.get();
  if (u->index >= t->all.size() || t->all[u->index] != u) return;
  LoopUpload *last = t->all.back();
  last->index = u->index;
  t->all[u->index] = last;
  t->all.pop_back();
}

// Worker (or the loop as it ends): closes the file, sends the reply (when
// not cut) and frees everything.
void FinishUpload(LoopUpload *u) {
  if (u->close_file != nullptr && u->file.handle != nullptr) u->close_file(u->file.handle);
  u->file.handle = nullptr;
  if (!u->cut && u->sock >= 0) {
    MemBuffer reply;
    MemBufferInit(&reply);
    std::unique_ptr<WebTransfer> transfer(new (std::nothrow) WebTransfer);
    if (WebComposePostReply(&reply, u->status, &u->plan) == UPNP_E_SUCCESS && transfer != nullptr &&
        transfer->Queue(reply.buf, reply.length)) {
      UPNP_LOG(LOG_INFO, MOD_HTTP,
               ">>> (SENT) >>>\n%.*s\nbuf_length=%ld, num_written=%ld\n------------\n",
               static_cast<int>(reply.length), reply.buf, static_cast<long>(reply.length),
               static_cast<long>(reply.length));
      if (WebSendLoopAdopt(u->sock, &transfer, MiniServerRequestTimeout())) u->sock = -1;
    }
    MemBufferDestroy(&reply);
  }
  if (u->sock >= 0) {
    shutdown(u->sock, SHUT_RDWR);
    close(u->sock);
  }
  u->sock = -1;
  if (u->release != nullptr && u->owner != nullptr) u->release(u->owner);
  ServerLoopGiveDescriptors(kLoopSenders, 1);
  g_upload_count.fetch_sub(1);
  delete u;
}

void FinishJob(void *arg) { FinishUpload(static_cast<LoopUpload *>(arg)); }

// Has a worker finish u (the Close callback runs there), or finishes it
// here when no worker can be had.
void FinishOnWorker(LoopUpload *u) {
  PoolJob job;
  PoolJobInit(&job, FinishJob, u);
  PoolJobSetPriority(&job, PRIORITY_MED);
  PoolJobSetFreeFunc(&job, FinishJob);
  if (ThreadPoolSubmit(&MiniServerThreadPool, &job, nullptr) != 0) FinishUpload(u);
}

// Loop thread: the upload is over with status (0 when cut): it leaves the
// loop and a worker finishes it.
void EndUpload(LoopUpload *u, int status) {
  Reactor *loop = ServerLoopReactor();
  if (loop != nullptr) {
    loop->CancelTimer(u->timer);
    loop->CancelTimer(u->retry_timer);
    if (u->sock >= 0) loop->Unwatch(u->sock);
  }
  u->timer = u->retry_timer = 0;
  u->status = status;
  ForgetUpload(u);
  PoolJob job;
  PoolJobInit(&job, FinishJob, u);
  PoolJobSetPriority(&job, PRIORITY_MED);
  PoolJobSetFreeFunc(&job, FinishJob);
  if (ThreadPoolSubmit(&MiniServerThreadPool, &job, nullptr) != 0) {
    // No worker can be had: no reply, the file is closed here.
    u->cut = true;
    FinishUpload(u);
  }
}

void WriteJob(void *arg);
void PieceWritten(void *arg);
void RetryWrite(void *arg);

// The posted PieceWritten never ran: the loop has ended.
void DropWritten(void *arg) {
  LoopUpload *u = static_cast<LoopUpload *>(arg);
  u->cut = true;
  FinishOnWorker(u);
}

// Worker: hands the piece to the Write callback and gives the upload back.
void WriteJob(void *arg) {
  LoopUpload *u = static_cast<LoopUpload *>(arg);
  if (!WritePieces(u->file, u->piece_at, u->piece_length)) u->write_failed = true;
  const ReactorTask back = {PieceWritten, DropWritten, u};
  if (ServerLoopPost(back) != UPNP_E_SUCCESS) DropWritten(u);
}

// Loop thread: gives the piece at bytes to a worker; the socket is not
// read meanwhile.
void OfferWrite(LoopUpload *u, const char *bytes, size_t length) {
  Reactor *loop = ServerLoopReactor();
  u->piece_at = bytes;
  u->piece_length = length;
  u->at_worker = true;
  // Not watched meanwhile (a hang-up would be reported over and over).
  if (loop != nullptr) loop->Unwatch(u->sock);
  PoolJob job;
  PoolJobInit(&job, WriteJob, u);
  PoolJobSetPriority(&job, PRIORITY_MED);
  PoolJobSetFreeFunc(&job, DropWritten);
  if (ThreadPoolSubmit(&MiniServerThreadPool, &job, nullptr) == 0) return;
  // The pool's queue is full: the piece is offered again a moment later
  // (the body's deadline still runs).
  u->at_worker = false;
  if (loop != nullptr)
    u->retry_timer = loop->AddTimer(ReactorNowMs() + kPoolRetryMs, RetryWrite, u);
  if (u->retry_timer == 0) EndUpload(u, 503);
}

void RetryWrite(void *arg) {
  LoopUpload *u = static_cast<LoopUpload *>(arg);
  u->retry_timer = 0;
  OfferWrite(u, u->piece_at, u->piece_length);
}

// Loop thread: what the parser holds beyond what was written goes to a
// worker; the status when the body is over (0: read on).
int OfferParsed(LoopUpload *u, ParseStatus status) {
  const size_t have = u->parser->msg.entity.length;
  if (OverLimit(have)) return 413;
  if (have > u->written) {
    const size_t from = u->written;
    u->written = have;
    OfferWrite(u, u->parser->msg.raw.buf + u->parser->entity_start + from, have - from);
    return 0;
  }
  return status == PS_COMPLETE ? 200 : 0;
}

void PieceWritten(void *arg) {
  LoopUpload *u = static_cast<LoopUpload *>(arg);
  u->at_worker = false;
  Reactor *loop = ServerLoopReactor();
  if (u->write_failed) return EndUpload(u, 500);
  if (u->expired) return EndUpload(u, 503);
  if (u->by_length) {
    u->remaining -= u->piece_length;
    if (u->remaining == 0) return EndUpload(u, 200);
  } else if (u->parser->stage == STAGE_COMPLETE) {
    const int status = OfferParsed(u, PS_COMPLETE);
    if (status != 0) EndUpload(u, status);
    return;
  }
  if (loop == nullptr || loop->Watch(u->sock, EPOLLIN, u) != UPNP_E_SUCCESS) EndUpload(u, 503);
}

void UploadExpired(void *arg) {
  LoopUpload *u = static_cast<LoopUpload *>(arg);
  u->timer = 0;
  UPNP_LOG(LOG_INFO, MOD_HTTP, "webserver %d: the body did not arrive in %d s\n", u->sock,
           MiniServerRequestTimeout());
  if (u->at_worker) {
    u->expired = true;
    return;
  }
  EndUpload(u, 503);
}

void LoopUpload::OnEvents(uint32_t) {
  if (at_worker) return;
  const size_t want = by_length && remaining < piece.size() ? remaining : piece.size();
  ssize_t n;
  do {
    n = recv(sock, piece.data(), want, MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK) return;
    return EndUpload(this, 503);
  }
  if (by_length) {
    if (n == 0) return EndUpload(this, 400);
    return OfferWrite(this, piece.data(), static_cast<size_t>(n));
  }
  ParseStatus status;
  if (n == 0) {
    if (!until_close) return EndUpload(this, 400);
    UPNP_LOG(LOG_INFO, MOD_HTTP, "<<< (RECVD) <<<\n%s\n-----------------\n",
             parser->msg.raw.buf != nullptr ? parser->msg.raw.buf : "");
    HttpPrintMessage(&parser->msg);
    parser->stage = STAGE_COMPLETE;
    status = PS_COMPLETE;
  } else {
    status = HttpParserAppend(parser, piece.data(), static_cast<size_t>(n));
    if (status == PS_NEED_MORE_UNTIL_CLOSE) until_close = true;
    if (status == PS_FAILED && parser->http_error_code == 500) return EndUpload(this, 500);
    if (status != PS_COMPLETE && status != PS_NEED_MORE && status != PS_NEED_MORE_UNTIL_CLOSE &&
        status != PS_CONTINUE) {
      return EndUpload(this, 400);
    }
  }
  const int done = OfferParsed(this, status);
  if (done != 0) EndUpload(this, done);
}

// Loop thread: the upload joins the loop.
void StartUpload(void *arg) {
  LoopUpload *u = static_cast<LoopUpload *>(arg);
  Reactor *loop = ServerLoopReactor();
  UploadTable *t = g_uploads.get();
  try {
    t->all.push_back(u);
  } catch (const std::bad_alloc &) {
    u->cut = true;
    FinishUpload(u);
    return;
  }
  u->index = t->all.size() - 1;
  if (loop == nullptr || loop->Watch(u->sock, EPOLLIN, u) != UPNP_E_SUCCESS) {
    return EndUpload(u, 503);
  }
  u->timer = loop->AddTimer(ReactorNowMs() + 1000LL * MiniServerRequestTimeout(), UploadExpired, u);
}

// Loop thread, as the loop stops: every upload is cut (those whose piece is
// on a worker are cut when their return to the loop is refused).
void CutUploads() {
  UploadTable *t = g_uploads.get();
  std::vector<LoopUpload *> all;
  all.swap(t->all);
  Reactor *loop = ServerLoopReactor();
  for (LoopUpload *u : all) {
    if (u->at_worker) continue;
    if (loop != nullptr) {
      loop->CancelTimer(u->timer);
      loop->CancelTimer(u->retry_timer);
      if (u->sock >= 0) loop->Unwatch(u->sock);
    }
    u->cut = true;
    FinishOnWorker(u);
  }
}

// Worker: hands the rest of the body to the loop.  True when the loop took
// the upload (the socket, the open file and the request are its then).
bool HandToLoop(HttpParser *parser, SocketInfo *info, const Upload &file,
                VDCallback_Close close_file, SendPlan *plan, size_t remaining, size_t written,
                bool until_close) {
  if (info->answer == nullptr || info->answer->request_owner == nullptr || !ServerLoopRunning())
    return false;
  if (!ServerLoopTakeDescriptors(kLoopSenders, 1)) return false;
  LoopUpload *u = new (std::nothrow) LoopUpload;
  if (u == nullptr) {
    ServerLoopGiveDescriptors(kLoopSenders, 1);
    return false;
  }
  try {
    u->piece.resize(kPostPiece);
  } catch (const std::bad_alloc &) {
    delete u;
    ServerLoopGiveDescriptors(kLoopSenders, 1);
    return false;
  }
  ServerLoopAddStopHook(CutUploads);
  u->sock = info->socket;
  u->file = file;
  u->close_file = close_file;
  u->plan = *plan;
  u->parser = parser;
  u->by_length = parser->entity_mode == ENTITY_BY_LENGTH;
  u->remaining = remaining;
  u->written = written;
  u->until_close = until_close;
  u->owner = info->answer->request_owner;
  u->release = info->answer->release_request;
  g_upload_count.fetch_add(1);
  const ReactorTask start = {StartUpload, DropWritten, u};
  if (ServerLoopPost(start) != UPNP_E_SUCCESS) {
    g_upload_count.fetch_sub(1);
    ServerLoopGiveDescriptors(kLoopSenders, 1);
    delete u;
    return false;
  }
  info->answer->request_owner = nullptr;
  info->socket = -1;
  return true;
}

}  // namespace

int WebPostUploadCount() { return g_upload_count.load(); }

int WebReceivePost(HttpParser *parser, SocketInfo *info, const char *file_name, SendPlan *plan) {
  if (!plan->is_virtual_file) return 404;
  const VirtualDirCallbacks callbacks = WebCallbacksSnapshot();
  if (callbacks.open == nullptr || callbacks.write == nullptr) return 500;
  const Upload file = {callbacks.open(file_name, 1), callbacks.write};
  if (file.handle == nullptr) return 500;

  int status;
  try {
    // Back into the entity stage: the body is delimited by CONTENT-LENGTH or
    // chunking, as for any other request with a body.
    parser->stage = STAGE_ENTITY;
    parser->entity_mode = ENTITY_DETERMINE;
    const ParseStatus first = HttpParserParse(parser);
    if (first == PS_FAILED || first == PS_NO_MATCH) {
      status = parser->http_error_code == 500 ? 500 : 400;
    } else if (parser->entity_mode == ENTITY_BY_LENGTH && parser->stage != STAGE_COMPLETE) {
      // What is there already is written here, the rest is read by the loop.
      size_t remaining = parser->content_length;
      MemBuffer *raw = &parser->msg.raw;
      status = 0;
      if (raw->length > parser->entity_start) {
        size_t present = raw->length - parser->entity_start;
        if (present > remaining) present = remaining;
        if (!WritePieces(file, raw->buf + parser->entity_start, present)) status = 500;
        remaining -= present;
      }
      if (status == 0 && remaining == 0) status = 200;
      if (status == 0 &&
          HandToLoop(parser, info, file, callbacks.close, plan, remaining, 0, false)) {
        return kWebPostOnLoop;
      }
      if (status == 0) {
        std::vector<char> buffer(kPostPiece);
        status = ReceiveByLength(parser, info, file, &buffer, remaining);
      }
    } else if (parser->entity_mode == ENTITY_BY_LENGTH) {
      status = WritePieces(file, parser->msg.raw.buf + parser->entity_start, parser->content_length)
                   ? 200
                   : 500;
    } else {
      // A chunked body (or one up to the close): what the parser holds now
      // is written here, the rest goes through the loop.
      const size_t have = parser->msg.entity.length;
      if (OverLimit(have)) {
        status = 413;
      } else if (!WritePieces(file, parser->msg.raw.buf + parser->entity_start, have)) {
        status = 500;
      } else if (first == PS_COMPLETE) {
        status = 200;
      } else if (HandToLoop(parser, info, file, callbacks.close, plan, 0, have,
                            first == PS_NEED_MORE_UNTIL_CLOSE)) {
        return kWebPostOnLoop;
      } else {
        std::vector<char> buffer(kPostPiece);
        status = ReceiveThroughParser(parser, first, info, file, &buffer, have);
      }
    }
  } catch (const std::bad_alloc &) {
    status = 500;
  }
  if (callbacks.close != nullptr) callbacks.close(file.handle);
  return status;
}

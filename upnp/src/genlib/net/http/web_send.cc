// web_send.cc - starting a response on its worker: what the socket takes
// at once, then the rest handed over to the server's loop.
#include "genlib/net/http/web_send.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <ctime>
#include <memory>
#include <new>

#include "api/upnpdebug.h"
#include "genlib/miniserver/miniserver_internal.h"
#include "genlib/net/http/virtual_file_io.h"
#include "genlib/net/http/web_send_loop.h"
#include "genlib/net/http/web_transfer.h"
#include "genlib/reactor/server_loop.h"
#include "upnp.h"

namespace {

using Clock = std::chrono::steady_clock;

// Files up to this size go out with the header block in one write.
constexpr size_t kSmallFile = 16384;

// Keeps a peer's close from killing the process while the file-to-socket
// copy writes (it takes no MSG_NOSIGNAL): SIGPIPE is blocked for the calling
// thread meanwhile, and one raised by the copy is consumed before the mask
// is restored.  A SIGPIPE that was already pending is left alone.  Does
// nothing unless active (a transfer without file copy sends with
// MSG_NOSIGNAL only).
class SigpipeGuard {
 public:
  explicit SigpipeGuard(bool active) {
    if (!active) return;
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    sigset_t pending;
    sigemptyset(&pending);
    was_pending_ = sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
    blocked_ = pthread_sigmask(SIG_BLOCK, &pipe_, &old_) == 0;
  }
  ~SigpipeGuard() {
    if (!blocked_) return;
    if (raised_ && !was_pending_) {
      const struct timespec zero = {0, 0};
      while (sigtimedwait(&pipe_, nullptr, &zero) == SIGPIPE) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  SigpipeGuard(const SigpipeGuard &) = delete;
  SigpipeGuard &operator=(const SigpipeGuard &) = delete;
  void Raised() { raised_ = true; }

 private:
  sigset_t pipe_;
  sigset_t old_;
  bool was_pending_ = false;
  bool blocked_ = false;
  bool raised_ = false;
};

// Waits at most wait for room in sock: 1 when it has room (or is in an
// error state the next write reports), 0 when the wait ran out, -1 when the
// descriptor is unusable.
int WaitWritable(int sock, Clock::duration wait) {
  const Clock::time_point end = Clock::now() + wait;
  struct pollfd pfd = {sock, POLLOUT, 0};
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now()).count();
    const int ms = left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, INT_MAX));
    const int rc = poll(&pfd, 1, ms);
    if (rc > 0) return (pfd.revents & POLLNVAL) ? -1 : 1;
    if (rc == 0) return 0;
    if (errno != EINTR) return -1;
  }
}

void LogSent(const char *head, size_t head_length) {
  if (head_length == 0 || !LogLevelEnabled(LOG_INFO, MOD_HTTP)) return;
  UPNP_LOG(LOG_INFO, MOD_HTTP,
           ">>> (SENT) >>>\n%.*s\nbuf_length=%ld, num_written=%ld\n------------\n",
           static_cast<int>(head_length), head, static_cast<long>(head_length),
           static_cast<long>(head_length));
}

// Writes what the socket takes at once, then hands the rest over to the
// server's loop; only where the loop cannot take it does the worker write
// on, until done, failed or cut for want of progress.
int Drive(SocketInfo *info, std::unique_ptr<WebTransfer> transfer) {
  const int sock = info->socket;
  if (sock < 0) return UPNP_E_SUCCESS;
  // Bytes in memory go out with MSG_DONTWAIT | MSG_NOSIGNAL; only the file
  // copy needs the socket non-blocking and SIGPIPE held off.
  const bool copies_file = transfer->CopiesFile();
  if (copies_file) {
    const int flags = fcntl(sock, F_GETFL, 0);
    if (flags >= 0 && (flags & O_NONBLOCK) == 0) fcntl(sock, F_SETFL, flags | O_NONBLOCK);
  }
  const int idle = WebSendIdleSeconds();
  SigpipeGuard no_sigpipe(copies_file);
  Clock::time_point last_progress = Clock::now();
  bool offered = false;
  for (;;) {
    bool progressed = false;
    const WebTransfer::Result r = transfer->Pump(sock, &progressed);
    if (transfer->saw_broken_pipe()) no_sigpipe.Raised();
    if (r != WebTransfer::kBlocked) return transfer->code();
    const Clock::time_point now = Clock::now();
    if (progressed) last_progress = now;
    if (!offered) {
      offered = true;
      const int code = transfer->code();
      if (WebSendLoopAdopt(sock, &transfer, idle)) {
        info->socket = -1;  // the loop's now
        return code;
      }
      // The loop's own thread never waits for a peer: the answer is cut.
      if (ServerLoopOnLoopThread()) return code;
    }
    const Clock::time_point deadline = last_progress + std::chrono::seconds(idle);
    if (now >= deadline) {
      UPNP_LOG(LOG_INFO, MOD_HTTP, "webserver %d: nothing could be sent for %d s, connection cut\n",
               sock, idle);
      return transfer->code();
    }
    const int ready = WaitWritable(sock, deadline - now);
    if (ready < 0) return transfer->code();
  }
}

// A new transfer that starts with what earlier writes of this answer left
// unsent (null when memory runs out).
std::unique_ptr<WebTransfer> NewTransfer(SocketInfo *info) {
  std::unique_ptr<WebTransfer> transfer(new (std::nothrow) WebTransfer);
  if (transfer == nullptr || info->answer == nullptr || info->answer->rest.empty()) return transfer;
  if (!transfer->Queue(info->answer->rest.data(), info->answer->rest.size())) return nullptr;
  info->answer->rest.clear();
  return transfer;
}

}  // namespace

int WebSendIdleSeconds() { return MiniServerRequestTimeout(); }

int WebSendFile(SocketInfo *info, const char *head, size_t head_length, const char *file_name,
                int fd, SendPlan *plan) {
  std::unique_ptr<WebTransfer> transfer = NewTransfer(info);
  if (transfer == nullptr || !transfer->Queue(head, head_length)) return UPNP_E_OUTOF_MEMORY;
  LogSent(head, head_length);
  const bool chunked = plan->is_chunked != 0;
  const int64_t amount = plan->read_send_size < 0 ? -1 : plan->read_send_size;
  if (plan->is_virtual_file) {
    transfer->SetVirtual(HttpGetVirtualFileIo(), file_name, plan->is_range != 0, plan->range_offset,
                         amount, chunked);
    return Drive(info, std::move(transfer));
  }

  const bool small = !chunked && amount >= 0 && static_cast<uint64_t>(amount) <= kSmallFile;
  // A small body is read from the caller's descriptor itself; a transfer
  // owns (and closes) a descriptor of its own.
  const int own = fd >= 0 ? (small ? fd : fcntl(fd, F_DUPFD_CLOEXEC, 0))
                          : (file_name != nullptr ? open(file_name, O_RDONLY | O_CLOEXEC) : -1);
  if (own < 0) {
    Drive(info, std::move(transfer));  // the header block alone
    return UPNP_E_FILE_READ_ERROR;
  }
  const int64_t offset = plan->is_range && plan->range_offset > 0 ? plan->range_offset : 0;
  if (small) {
    // Read now, it leaves with the header block.
    char body[kSmallFile];
    size_t got = 0;
    while (got < static_cast<size_t>(amount)) {
      const ssize_t n = pread(own, body + got, static_cast<size_t>(amount) - got,
                              static_cast<off_t>(offset) + static_cast<off_t>(got));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    if (own != fd) close(own);
    if (!transfer->Queue(body, got)) return UPNP_E_OUTOF_MEMORY;
    const int rc = Drive(info, std::move(transfer));
    return got < static_cast<size_t>(amount) ? UPNP_E_FILE_READ_ERROR : rc;
  }
  transfer->SetFile(own, offset, amount, chunked);
  return Drive(info, std::move(transfer));
}

int WebSendBytes(SocketInfo *info, const struct iovec *pieces, int count) {
  std::unique_ptr<WebTransfer> transfer = NewTransfer(info);
  if (transfer == nullptr) return UPNP_E_OUTOF_MEMORY;
  for (int i = 0; i < count; ++i) {
    if (!transfer->Queue(static_cast<const char *>(pieces[i].iov_base), pieces[i].iov_len)) {
      return UPNP_E_OUTOF_MEMORY;
    }
  }
  if (count > 0) LogSent(static_cast<const char *>(pieces[0].iov_base), pieces[0].iov_len);
  Drive(info, std::move(transfer));
  return UPNP_E_SUCCESS;
}

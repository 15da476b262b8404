// web_send.cc - zero-copy file responses.
#include "genlib/net/http/web_send.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <ctime>

#include "api/upnpdebug.h"
#include "genlib/net/unique_fd.h"
#include "upnp.h"

namespace {

// Files up to this size go out with the header block in one gathered write.
constexpr size_t kSmallFile = 16384;

// Keeps a peer's close from killing the process while the file-to-socket
// copy writes (it takes no MSG_NOSIGNAL): SIGPIPE is blocked for the calling
// thread meanwhile, and one raised by the copy is consumed before the mask
// is restored.  A SIGPIPE that was already pending is left alone.
class SigpipeGuard {
 public:
  SigpipeGuard() {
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
  // Records that a write failed with EPIPE.
  void Raised() { raised_ = true; }

 private:
  sigset_t pipe_;
  sigset_t old_;
  bool was_pending_ = false;
  bool blocked_ = false;
  bool raised_ = false;
};

// Waits until sock can take more bytes.  False on error or hang-up.
bool WaitWritable(int sock) {
  struct pollfd pfd = {sock, POLLOUT, 0};
  for (;;) {
    const int rc = poll(&pfd, 1, -1);
    if (rc > 0) return (pfd.revents & (POLLERR | POLLNVAL)) == 0;
    if (rc < 0 && errno != EINTR) return false;
  }
}

// Writes every byte of the vectors (advancing them).  False when the peer
// went away or the socket failed.
bool WriteAll(int sock, struct iovec *iov, int count, int flags) {
  while (count > 0) {
    struct msghdr msg = {};
    msg.msg_iov = iov;
    msg.msg_iovlen = static_cast<size_t>(count);
    const ssize_t n = sendmsg(sock, &msg, flags | MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      if ((errno == EAGAIN || errno == EWOULDBLOCK) && WaitWritable(sock)) continue;
      return false;
    }
    size_t done = static_cast<size_t>(n);
    while (count > 0 && done >= iov->iov_len) {
      done -= iov->iov_len;
      ++iov;
      --count;
    }
    if (count > 0) {
      iov->iov_base = static_cast<char *>(iov->iov_base) + done;
      iov->iov_len -= done;
    }
  }
  return true;
}

bool WriteBytes(int sock, const char *bytes, size_t length, int flags) {
  if (length == 0) return true;
  struct iovec iov = {const_cast<char *>(bytes), length};
  return WriteAll(sock, &iov, 1, flags);
}

void LogSent(const char *head, size_t head_length) {
  if (LogLevelEnabled(LOG_INFO, MOD_HTTP)) {
    UPNP_LOG(LOG_INFO, MOD_HTTP, ">>> (SENT) >>>\n%.*s\nbuf_length=%ld, num_written=%ld\n------------\n",
             static_cast<int>(head_length), head, static_cast<long>(head_length),
             static_cast<long>(head_length));
  }
}

// Sends the header block, then the file in chunks of at most kChunk bytes,
// each chunk (size line, data, CRLF) in one write, and the last chunk.
int SendChunked(int sock, const char *head, size_t head_length, int fd, int64_t offset, bool until_eof,
                int64_t amount) {
  constexpr size_t kChunk = 65536;
  static thread_local char data[kChunk];
  if (!WriteBytes(sock, head, head_length, MSG_MORE)) return UPNP_E_SUCCESS;
  LogSent(head, head_length);
  off_t position = static_cast<off_t>(offset);
  while (amount > 0) {
    const size_t want = amount < static_cast<int64_t>(kChunk) ? static_cast<size_t>(amount) : kChunk;
    const ssize_t n = pread(fd, data, want, position);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return UPNP_E_FILE_READ_ERROR;
    if (n == 0) break;  // end of file: the last chunk follows
    char size_line[24];
    const int len = snprintf(size_line, sizeof(size_line), "%zx\r\n", static_cast<size_t>(n));
    struct iovec iov[3] = {{size_line, static_cast<size_t>(len)}, {data, static_cast<size_t>(n)},
                           {const_cast<char *>("\r\n"), 2}};
    if (!WriteAll(sock, iov, 3, MSG_MORE)) return UPNP_E_SUCCESS;
    position += n;
    if (!until_eof) amount -= n;
  }
  WriteBytes(sock, "0\r\n\r\n", 5, 0);
  return UPNP_E_SUCCESS;
}

}  // namespace

int WebSendFile(SocketInfo *info, const char *head, size_t head_length, const char *file_name, int fd,
                SendPlan *plan) {
  if (plan->is_virtual_file) {
    int timeout = 0;
    return HttpWriteMessage(info, &timeout, "Ibf", plan, head, head_length, file_name);
  }
  const int sock = info->socket;
  UniqueFd owned(fd >= 0 ? -1 : open(file_name, O_RDONLY | O_CLOEXEC));
  const int file_fd = fd >= 0 ? fd : owned.get();
  const int64_t offset = plan->is_range && plan->range_offset > 0 ? plan->range_offset : 0;
  const bool until_eof = plan->read_send_size < 0;
  int64_t amount = until_eof ? INT64_MAX : plan->read_send_size;

  if (file_fd < 0) {
    WriteBytes(sock, head, head_length, 0);
    LogSent(head, head_length);
    return UPNP_E_FILE_READ_ERROR;
  }

  if (plan->is_chunked) return SendChunked(sock, head, head_length, file_fd, offset, until_eof, amount);

  // A small body: the header block and the body in one write.
  if (!until_eof && static_cast<uint64_t>(amount) <= kSmallFile) {
    static thread_local char body[kSmallFile];
    size_t got = 0;
    while (got < static_cast<size_t>(amount)) {
      const ssize_t n = pread(file_fd, body + got, static_cast<size_t>(amount) - got,
                              static_cast<off_t>(offset) + static_cast<off_t>(got));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    struct iovec iov[2] = {{const_cast<char *>(head), head_length}, {body, got}};
    const bool ok = WriteAll(sock, iov, 2, 0);
    LogSent(head, head_length);
    if (!ok) return UPNP_E_SUCCESS;
    return got < static_cast<size_t>(amount) ? UPNP_E_FILE_READ_ERROR : UPNP_E_SUCCESS;
  }

  const bool head_ok = WriteBytes(sock, head, head_length, MSG_MORE);
  LogSent(head, head_length);
  if (!head_ok) return UPNP_E_SUCCESS;
  off_t position = static_cast<off_t>(offset);
  SigpipeGuard no_sigpipe;
  while (amount > 0) {
    const size_t want = amount > (1 << 30) ? static_cast<size_t>(1 << 30) : static_cast<size_t>(amount);
    const ssize_t n = sendfile(sock, file_fd, &position, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EPIPE) no_sigpipe.Raised();
      if ((errno == EAGAIN || errno == EWOULDBLOCK) && WaitWritable(sock)) continue;
      return UPNP_E_SUCCESS;  // the peer went away: not reported
    }
    if (n == 0) return until_eof ? UPNP_E_SUCCESS : UPNP_E_FILE_READ_ERROR;
    amount -= n;
  }
  return UPNP_E_SUCCESS;
}

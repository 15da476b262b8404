// web_transfer.cc - writing a response without waiting: queued bytes, then
// the body source piece by piece.
#include "genlib/net/http/web_transfer.h"

#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "upnp.h"

namespace {

// Bytes read from a file per chunk (or per piece of a virtual file).
constexpr size_t kPiece = 65536;
// Room in front of a piece for its chunk-size line.
constexpr size_t kChunkFront = 10;
// Most bytes one file-to-socket copy is asked for.
constexpr size_t kCopyMax = size_t{1} << 30;
constexpr char kLastChunk[] = "0\r\n\r\n";

}  // namespace

// Closing a virtual handle calls the application's close callback, so it runs on whichever thread
// destroys the transfer.
WebTransfer::~WebTransfer() {
  if (fd_ >= 0) close(fd_);
  if (handle_ != nullptr && io_.close != nullptr) io_.close(handle_);
}

// sent_ indexes into pending_, so the bytes already out are erased and sent_ reset together;
// otherwise the next send would skip unsent bytes.
bool WebTransfer::Queue(const char *bytes, size_t length) {
  if (length == 0) return true;
  try {
    if (sent_ > 0) {
      pending_.erase(0, sent_);
      sent_ = 0;
    }
    pending_.append(bytes, length);
  } catch (const std::bad_alloc &) {
    return false;
  }
  return true;
}

void WebTransfer::SetFile(int fd, int64_t offset, int64_t amount, bool chunked) {
  if (fd_ >= 0) close(fd_);
  fd_ = fd;
  source_ = kFile;
  position_ = static_cast<off_t>(offset > 0 ? offset : 0);
  // A negative amount is kept as a flag with amount_ at 0, so tests of amount_ must look at
  // until_eof_ first.
  until_eof_ = amount < 0;
  amount_ = amount < 0 ? 0 : amount;
  chunked_ = chunked;
}

bool WebTransfer::SetVirtual(const VirtualFileIo &io, const char *name, bool seek, int64_t offset,
                             int64_t amount, bool chunked) {
  io_ = io;
  if (io_.open != nullptr && name != nullptr) handle_ = io_.open(name, kVirtualFileRead);
  if (handle_ != nullptr && seek &&
      (io_.seek == nullptr || io_.seek(handle_, offset, SEEK_CUR) != 0)) {
    // The handle is cleared after closing so that the destructor does not close it again. source_
    // is not set on this path, so Pump still sends the queued bytes and then reports kDone, while
    // code_ holds the error.
    if (io_.close != nullptr) io_.close(handle_);
    handle_ = nullptr;
  }
  if (handle_ == nullptr) {
    code_ = UPNP_E_FILE_READ_ERROR;
    return false;
  }
  source_ = kVirtual;
  until_eof_ = amount < 0;
  amount_ = amount < 0 ? 0 : amount;
  chunked_ = chunked;
  return true;
}

// Decides MSG_MORE in Pump. A chunked body counts as unfinished even at amount_ 0, because its
// last chunk is still to come.
bool WebTransfer::MoreFollows() const {
  return !finished_ && source_ != kNone && (until_eof_ || amount_ > 0 || chunked_);
}

void WebTransfer::Finish(bool short_of_plan) {
  finished_ = true;
  if (short_of_plan) code_ = UPNP_E_FILE_READ_ERROR;
}

// Alternates between emptying pending_ and calling Refill, until the socket is full, the source
// ends or something fails. kDone only means that nothing is left to send; a source that ended
// early shows in code().
WebTransfer::Result WebTransfer::Pump(int sock, bool *progressed) {
  for (;;) {
    if (sent_ < pending_.size()) {
      const int flags = MSG_DONTWAIT | MSG_NOSIGNAL | (MoreFollows() ? MSG_MORE : 0);
      const ssize_t n = send(sock, pending_.data() + sent_, pending_.size() - sent_, flags);
      if (n > 0) {
        sent_ += static_cast<size_t>(n);
        *progressed = true;
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return kBlocked;
      if (n < 0 && errno == EPIPE) broken_pipe_ = true;
      return kFailed;
    }
    pending_.clear();
    sent_ = 0;
    if (finished_ || source_ == kNone) return kDone;
    if (source_ == kVirtual && defer_pieces_) return kNeedPiece;
    Result blocked = kDone;
    if (!Refill(sock, progressed, &blocked)) return kFailed;
    if (blocked == kBlocked) return kBlocked;
  }
}

// Refill gets -1 as its socket, which a virtual source never uses. At the end of the source this
// still returns true, and the next Pump sends any last chunk and returns kDone.
bool WebTransfer::ReadPiece() {
  if (finished_ || source_ != kVirtual) return true;
  bool progressed = false;
  Result blocked = kDone;
  if (sent_ > 0) {
    pending_.erase(0, sent_);
    sent_ = 0;
  }
  if (!pending_.empty()) return true;  // the previous piece is still being sent
  if (Refill(-1, &progressed, &blocked)) return true;
  finished_ = true;
  return false;
}

// True does not promise new bytes: after an interrupted copy or at the end pending_ may be empty,
// and Pump simply goes round again.
bool WebTransfer::Refill(int sock, bool *progressed, Result *blocked) {
  if (!until_eof_ && amount_ == 0) {
    Finish(false);
    if (chunked_) pending_.assign(kLastChunk, sizeof kLastChunk - 1);
    return true;
  }
  if (source_ == kFile && !chunked_) {
    // The kernel copies the file: no byte passes through this process.
    const size_t want = until_eof_ || static_cast<uint64_t>(amount_) > kCopyMax
                            ? kCopyMax
                            : static_cast<size_t>(amount_);
    // sendfile advances position_ itself, so a partial copy resumes at the right byte.
    const ssize_t n = sendfile(sock, fd_, &position_, want);
    if (n > 0) {
      if (!until_eof_) amount_ -= n;
      *progressed = true;
      return true;
    }
    if (n == 0) {
      // End of file with an amount still owed is recorded as a read error.
      Finish(!until_eof_);
      return true;
    }
    if (errno == EINTR) return true;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      *blocked = kBlocked;
      return true;
    }
    if (errno == EPIPE) broken_pipe_ = true;
    return false;
  }

  // A piece read into the buffer: behind room for the chunk-size line and
  // before room for the chunk's CRLF.
  const size_t want =
      until_eof_ || static_cast<uint64_t>(amount_) > kPiece ? kPiece : static_cast<size_t>(amount_);
  try {
    // Ten bytes in front, the data, then two for CRLF, so that a chunk is framed in place and
    // leaves in one buffer.
    pending_.resize(kChunkFront + want + 2);
  } catch (const std::bad_alloc &) {
    code_ = UPNP_E_OUTOF_MEMORY;
    return false;
  }
  char *data = &pending_[kChunkFront];
  ssize_t got;
  if (source_ == kFile) {
    do {
      got = pread(fd_, data, want, position_);
    } while (got < 0 && errno == EINTR);
  } else {
    got = io_.read != nullptr ? io_.read(handle_, data, want) : -1;
    // A callback claiming more than it was asked for is treated as a failed read, since the count
    // would run past the buffer.
    if (got > static_cast<ssize_t>(want)) got = -1;
  }
  if (got < 0) {
    pending_.clear();
    code_ = UPNP_E_FILE_READ_ERROR;
    return false;
  }
  if (got == 0) {
    pending_.clear();
    Finish(!until_eof_ && !chunked_);
    if (chunked_) pending_.assign(kLastChunk, sizeof kLastChunk - 1);
    return true;
  }
  const size_t n = static_cast<size_t>(got);
  position_ += static_cast<off_t>(n);
  if (!until_eof_) amount_ -= static_cast<int64_t>(n);
  if (!chunked_) {
    pending_.resize(kChunkFront + n);
    // Starting at kChunkFront skips the unused room in front of unchunked data.
    sent_ = kChunkFront;
    return true;
  }
  char line[kChunkFront + 1];
  const int length = snprintf(line, sizeof line, "%zx\r\n", n);
  if (length <= 0 || static_cast<size_t>(length) > kChunkFront) return false;
  // The size line is set right against the data and sent_ points at its first digit. For 65536
  // bytes it is "10000" and CRLF, 7 characters, so sending starts at index 3.
  memcpy(data - length, line, static_cast<size_t>(length));
  data[n] = '\r';
  data[n + 1] = '\n';
  pending_.resize(kChunkFront + n + 2);
  sent_ = kChunkFront - static_cast<size_t>(length);
  return true;
}

// web_transfer.h - one response on its way to a client, written without
// ever waiting.
//
// A transfer is the bytes still queued in memory (the header block, a small
// body, chunk framing) followed by an optional body source: a file
// descriptor (sent with the kernel's file-to-socket copy, or read in pieces
// when chunked) or a virtual file read through the application's callbacks.
// Pump writes as much as the socket takes now and says whether the response
// is done, waits for room, or failed.  Whoever drives it decides how long to
// wait for room (web_send.cc on a worker, web_send_loop.cc on the server's
// loop).  A transfer owns its file (descriptor or virtual handle) and
// closes it when destroyed; never the socket.  One thread at a time.
#ifndef KORVANE_GENLIB_NET_HTTP_WEB_TRANSFER_H
#define KORVANE_GENLIB_NET_HTTP_WEB_TRANSFER_H

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "genlib/net/http/virtual_file_io.h"

class WebTransfer {
 public:
  enum Result { kDone, kBlocked, kFailed, kNeedPiece };

  WebTransfer() = default;
  ~WebTransfer();
  WebTransfer(const WebTransfer &) = delete;
  WebTransfer &operator=(const WebTransfer &) = delete;

  // Appends bytes to what goes out before the body source.  False when
  // memory runs out.
  bool Queue(const char *bytes, size_t length);

  // The body comes from fd (owned from now on): amount bytes from offset, or
  // up to the end of the file when amount is negative; in chunks ending with
  // the last chunk when chunked.
  void SetFile(int fd, int64_t offset, int64_t amount, bool chunked);

  // The body comes from the virtual file name, opened (mode read) through
  // io and moved forward by offset when seek is set; amount and chunked as
  // for SetFile.  False when it cannot be opened or moved; what was queued
  // is still sent then.
  bool SetVirtual(const VirtualFileIo &io, const char *name, bool seek, int64_t offset,
                  int64_t amount, bool chunked);

  // Writes what sock takes now (sock must be non-blocking).  *progressed is
  // set when at least one byte went out.
  Result Pump(int sock, bool *progressed);

  // True when the transfer may be driven on another thread: its source is
  // not an application callback.
  bool Movable() const { return source_ != kVirtual; }

  // From now on Pump never calls the virtual file's callbacks: once the
  // bytes in memory are out and the next piece is due it returns
  // kNeedPiece, and ReadPiece (on a thread that may run application code)
  // reads that piece; the loop that sends holds one piece at a time.
  void DeferPieces() { defer_pieces_ = true; }
  // Reads the next piece of the virtual file (or marks the end).  False when
  // the read failed: the transfer is over then.
  bool ReadPiece();

  // UPNP_E_SUCCESS, or UPNP_E_FILE_READ_ERROR once the source failed or
  // ended before the planned amount.
  int code() const { return code_; }

  // True while the body is still to go out by the kernel's file copy: that
  // copy needs a non-blocking socket and raises SIGPIPE when the peer has
  // closed (the writes of bytes in memory need neither).
  bool CopiesFile() const { return source_ == kFile && !chunked_ && !finished_; }

  // True when a write failed because the peer had closed (the file copy may
  // have raised SIGPIPE then).
  bool saw_broken_pipe() const { return broken_pipe_; }

 private:
  enum Source { kNone, kFile, kVirtual };

  // Queues the next piece of the source, or marks the end.  False on a read
  // failure.
  bool Refill(int sock, bool *progressed, Result *blocked);
  bool MoreFollows() const;
  void Finish(bool short_of_plan);

  std::string pending_;
  size_t sent_ = 0;
  Source source_ = kNone;
  bool finished_ = false;
  bool chunked_ = false;
  bool until_eof_ = false;
  bool broken_pipe_ = false;
  bool defer_pieces_ = false;
  int64_t amount_ = 0;  // bytes still to take from the source (until_eof_: unused)
  int fd_ = -1;
  off_t position_ = 0;
  VirtualFileIo io_{};
  void *handle_ = nullptr;
  int code_ = 0;
};

#endif  // KORVANE_GENLIB_NET_HTTP_WEB_TRANSFER_H

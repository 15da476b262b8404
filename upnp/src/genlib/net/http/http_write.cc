// http_write.cc - HttpWriteMessage: buffers and files onto a socket.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "api/upnpdebug.h"
#include "genlib/net/http/httpreadwrite.h"
#include "genlib/net/http/virtual_file_io.h"
#include "mutex_guard.h"
#include "upnp.h"

namespace {

// Room in front of each file piece for the chunk-size line and behind it for
// the chunk's CRLF, so a chunk leaves in one write.
constexpr size_t kChunkFront = 10;
// Added to the buffer size for both ends together: 10 bytes lie in front of the data, which leaves
// 10 behind it, and the chunk's CRLF takes 2 of those.
constexpr size_t kChunkSpare = 20;
constexpr char kLastChunk[] = "0\r\n\r\n";

Mutex g_io_mutex;
// Replaced and copied as a whole under the mutex, so a reader cannot get the callbacks of one set
// mixed with those of another.
VirtualFileIo g_io GUARDED_BY(g_io_mutex){};

struct FreeDeleter {
  void operator()(char *p) const { free(p); }
};

// A file opened either through the virtual file callbacks or with stdio;
// closed the same way when it goes out of scope.
class PlanFile {
 public:
  PlanFile(const char *path, bool is_virtual) : virtual_(is_virtual) {
    if (virtual_) {
      // The object keeps its own copy of the callbacks, so a handle is read and closed by the set
      // that opened it, even if HttpSetVirtualFileIo runs meanwhile.
      io_ = HttpGetVirtualFileIo();
      if (io_.open != nullptr) handle_ = io_.open(path, kVirtualFileRead);
    } else {
      file_ = fopen(path, "rb");
    }
  }
  ~PlanFile() {
    if (virtual_) {
      if (handle_ != nullptr && io_.close != nullptr) io_.close(handle_);
    } else if (file_ != nullptr) {
      fclose(file_);
    }
  }
  PlanFile(const PlanFile &) = delete;
  PlanFile &operator=(const PlanFile &) = delete;

  bool is_open() const { return virtual_ ? handle_ != nullptr : file_ != nullptr; }

  // Moves offset bytes forward from the current position (the start).
  bool Skip(int64_t offset) {
    if (virtual_) return io_.seek != nullptr && io_.seek(handle_, offset, SEEK_CUR) == 0;
    return fseeko(file_, static_cast<off_t>(offset), SEEK_CUR) == 0;
  }

  // Bytes read (0 at end of file), or -1 on failure.
  long Read(char *buffer, size_t count) {
    if (virtual_) {
      if (io_.read == nullptr) return -1;
      int n = io_.read(handle_, buffer, count);
      // A count above what was asked for is a failure too, since SendFile uses the result as an
      // index into its buffer.
      return n < 0 || static_cast<size_t>(n) > count ? -1 : n;
    }
    size_t n = fread(buffer, 1, count, file_);
    if (n == 0 && ferror(file_)) return -1;
    return static_cast<long>(n);
  }

 private:
  bool virtual_;
  VirtualFileIo io_{};
  void *handle_ = nullptr;
  FILE *file_ = nullptr;
};

// What an I item prepared for a following f.
struct FileSend {
  const SendPlan *plan = nullptr;
  std::unique_ptr<char, FreeDeleter> block;  // buffer_size + kChunkSpare bytes
  size_t buffer_size = 0;
  int64_t amount = 0;  // bytes still to read
};

// Writes the bytes; true when all of them went out.
bool WriteAll(SocketInfo *info, int *timeout_secs, const char *bytes, size_t n) {
  int written = SocketWrite(info, bytes, n, timeout_secs);
  return written >= 0 && static_cast<size_t>(written) == n;
}

int SendFile(SocketInfo *info, int *timeout_secs, FileSend *send, const char *path) {
  const SendPlan *plan = send->plan;
  if (plan == nullptr) return UPNP_E_SUCCESS;  // no I: nothing to send
  if (path == nullptr) return UPNP_E_FILE_READ_ERROR;
  PlanFile file(path, plan->is_virtual_file != 0);
  if (!file.is_open()) return UPNP_E_FILE_READ_ERROR;
  if (plan->is_range && !file.Skip(plan->range_offset)) return UPNP_E_FILE_READ_ERROR;

  const bool chunked = plan->is_chunked != 0;
  // Leaves room to put the size line directly before the data without moving the data.
  char *data = send->block.get() + kChunkFront;
  while (send->amount != 0) {
    size_t want = static_cast<size_t>(send->amount) < send->buffer_size
                      ? static_cast<size_t>(send->amount)
                      : send->buffer_size;
    long got = file.Read(data, want);
    if (got < 0) return UPNP_E_FILE_READ_ERROR;
    if (got == 0) {
      // With chunks, a file that ends early can still be closed properly by the last chunk;
      // without them, running out of bytes before amount reaches 0 is an error.
      if (!chunked) return UPNP_E_FILE_READ_ERROR;
      WriteAll(info, timeout_secs, kLastChunk, sizeof kLastChunk - 1);
      return UPNP_E_SUCCESS;
    }
    const size_t n = static_cast<size_t>(got);
    send->amount -= got;
    // A negative read_send_size means read to the end of the file: putting amount back after each
    // read keeps the loop going until Read returns 0.
    if (plan->read_send_size < 0) send->amount = static_cast<int64_t>(send->buffer_size);
    if (!chunked) {
      int written = SocketWrite(info, data, n, timeout_secs);
      UPNP_LOG(LOG_INFO, MOD_HTTP, ">>> (SENT) >>>\n%.*s\n------------\n",
               written > 0 ? written : 0, data);
      if (written < 0 || static_cast<size_t>(written) != n) return UPNP_E_SUCCESS;
      continue;
    }
    char line[10];
    int line_length = snprintf(line, sizeof line, "%lx\r\n", static_cast<unsigned long>(n));
    if (line_length <= 0 || line_length > 9) return UPNP_E_INTERNAL_ERROR;
    // The size line has to end exactly where the data begins. For n = 4096 it is "1000\r\n", 6
    // bytes, so start is data - 6 and total is 6 + 4096 + 2 = 4104.
    char *start = data - line_length;
    memcpy(start, line, static_cast<size_t>(line_length));
    data[n] = '\r';
    data[n + 1] = '\n';
    size_t total = static_cast<size_t>(line_length) + n + 2;
    int written = SocketWrite(info, start, total, timeout_secs);
    UPNP_LOG(LOG_INFO, MOD_HTTP, ">>> (SENT) >>>\n%.*s\n------------\n", written > 0 ? written : 0,
             start);
    if (written < 0 || static_cast<size_t>(written) != total) return UPNP_E_SUCCESS;
  }
  // The planned amount went out before the end of the file.
  if (chunked) WriteAll(info, timeout_secs, kLastChunk, sizeof kLastChunk - 1);
  return UPNP_E_SUCCESS;
}

}  // namespace

void HttpSetVirtualFileIo(const VirtualFileIo *io) {
  MutexLock lock(g_io_mutex);
  // Null puts back an empty set, after which virtual files cannot be opened.
  g_io = io != nullptr ? *io : VirtualFileIo{};
}

VirtualFileIo HttpGetVirtualFileIo() {
  MutexLock lock(g_io_mutex);
  return g_io;
}

int HttpWriteMessage(SocketInfo *info, int *timeout_secs, const char *fmt, ...) {
  if (info == nullptr || timeout_secs == nullptr || fmt == nullptr) return UPNP_E_INVALID_PARAM;
  va_list ap;
  va_start(ap, fmt);
  int rc = UPNP_E_SUCCESS;
  FileSend send;
  for (const char *p = fmt; *p != '\0'; ++p) {
    if (*p == 'I') {
      send.plan = va_arg(ap, SendPlan *);
      // With a null plan a later f sends nothing and still succeeds.
      if (send.plan == nullptr) continue;
      send.amount = send.plan->read_send_size < 0 ? static_cast<int64_t>(kHttpFileBufferSize)
                                                  : send.plan->read_send_size;
      send.buffer_size = kHttpFileBufferSize;
      // Keeps the block no larger than the planned amount needs.
      if (static_cast<int64_t>(send.buffer_size) > send.amount) {
        send.buffer_size = static_cast<size_t>(send.amount);
      }
      send.block.reset(static_cast<char *>(malloc(send.buffer_size + kChunkSpare)));
      if (send.block == nullptr) {
        rc = UPNP_E_OUTOF_MEMORY;
        break;
      }
    } else if (*p == 'b') {
      const char *bytes = va_arg(ap, const char *);
      size_t length = va_arg(ap, size_t);
      // Tested before the pointer, so a null buffer of length 0 is accepted.
      if (length == 0) continue;
      if (bytes == nullptr) {
        rc = UPNP_E_INVALID_PARAM;
        break;
      }
      int written = SocketWrite(info, bytes, length, timeout_secs);
      UPNP_LOG(LOG_INFO, MOD_HTTP,
               ">>> (SENT) >>>\n%.*s\nbuf_length=%ld, num_written=%ld\n------------\n",
               static_cast<int>(length), bytes, static_cast<long>(length),
               static_cast<long>(written));
      if (written < 0 || static_cast<size_t>(written) != length) break;
    } else if (*p == 'f') {
      const char *path = va_arg(ap, const char *);
      rc = SendFile(info, timeout_secs, &send, path);
      break;  // f is the last item
    }
  }
  va_end(ap);
  return rc;
}

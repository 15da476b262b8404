// unique_fd.h - a descriptor closed when its owner goes out of scope.
#ifndef KORVANE_GENLIB_NET_UNIQUE_FD_H
#define KORVANE_GENLIB_NET_UNIQUE_FD_H

#include <unistd.h>

// Owns one file or socket descriptor and closes it on destruction; a
// negative descriptor (a failed open or socket call) owns nothing.  Not
// copyable; one thread at a time.
class UniqueFd {
 public:
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() {
    if (fd_ >= 0) close(fd_);
  }
  UniqueFd(const UniqueFd &) = delete;
  UniqueFd &operator=(const UniqueFd &) = delete;

  // The descriptor, still owned; negative when there is none.
  int get() const { return fd_; }

 private:
  int fd_;
};

#endif  // KORVANE_GENLIB_NET_UNIQUE_FD_H

// miniserver_trim.h - giving the memory of a flood of requests back.
//
// Requests being read are parsed into many small blocks (a header is a
// record, two buffers and a list node).  After a flood, once they are
// freed, the allocator would keep the process at its peak size for good.
// The loop that reads requests tells a FloodMemoryTrim what it holds after
// every piece, and asks it at the end of every pass; when nothing is held
// any more and at least the threshold was held since the last time, the
// free memory is given back to the system (PlatformReleaseFreeMemory).
// That costs time in proportion to what the flood made the process
// allocate, once per flood, never per request.
//
// Belongs to the loop's thread.
#ifndef KORVANE_GENLIB_MINISERVER_MINISERVER_TRIM_H
#define KORVANE_GENLIB_MINISERVER_MINISERVER_TRIM_H

#include <cstddef>

// What must have been held for requests being read since the last trim
// for the next idle moment to trim.
constexpr size_t kFloodTrimThreshold = 4u * 1024u * 1024u;

class FloodMemoryTrim {
 public:
  explicit FloodMemoryTrim(size_t threshold = kFloodTrimThreshold) : threshold_(threshold) {}

  // The bytes held now for all requests being read.
  void Held(size_t bytes) {
    if (bytes > peak_) peak_ = bytes;
  }

  // At the end of a pass of the loop, with the bytes held now: trims when
  // they are 0 and the peak since the last trim reached the threshold.
  // Returns true when it trimmed.
  bool Settle(size_t bytes);

 private:
  size_t threshold_;
  size_t peak_ = 0;
};

#endif  // KORVANE_GENLIB_MINISERVER_MINISERVER_TRIM_H

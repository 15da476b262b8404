// miniserver_trim.cc - the trim after a flood.
#include "genlib/miniserver/miniserver_trim.h"

#include "platform/platform_memory.h"

bool FloodMemoryTrim::Settle(size_t bytes) {
  Held(bytes);
  if (bytes != 0 || peak_ < threshold_) return false;
  peak_ = 0;
  PlatformReleaseFreeMemory();
  return true;
}

// web_config.cc - the configuration lock.
#include "genlib/net/http/web_config.h"

std::shared_mutex &WebConfigMutex() {
  static std::shared_mutex *mutex = new std::shared_mutex;  // outlives every static destructor
  return *mutex;
}

// web_config.cc - the configuration lock.
#include "genlib/net/http/web_config.h"

SharedMutex &WebConfigMutex() {
  static SharedMutex *mutex = new SharedMutex;  // outlives every static destructor
  return *mutex;
}

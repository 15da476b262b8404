// error_message.cc - names of the result codes, taken from the one table of
// them in upnp.h (UPNP_RESULT_CODES).
#include <cstddef>

#include "thread_pool.h"
#include "upnp.h"

namespace {

struct ErrorName {
  int code;
  const char *name;
};

#define KORVANE_ERROR_NAME(name, value) {name, #name},
// Every result code of upnp.h, in the order they are searched.
constexpr ErrorName kErrorNames[] = {UPNP_RESULT_CODES(KORVANE_ERROR_NAME)};
#undef KORVANE_ERROR_NAME

// The header documents the thread layer's refusal under its own name.
static_assert(UPNP_POOL_E_LIMIT == POOL_E_LIMIT, "upnp.h names the pool's refusal code");

}  // namespace

extern "C" const char *UpnpGetErrorMessage(int code) {
  for (const ErrorName &entry : kErrorNames) {
    if (entry.code == code) return entry.name;
  }
  return "Unknown error code";
}

// Fuzzes the readers "korvane check" applies to what a device sends: an
// HTTP answer (status line, headers, body framing), an SSDP datagram, a
// NOTIFY request taken from a connection's bytes, a URL, and a value of
// each UPnP data type.  The first byte picks the reader.
#include <cstddef>
#include <cstdint>
#include <string>

#include "check_gena_server.h"
#include "check_http.h"
#include "check_ssdp.h"
#include "check_values.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  using namespace korvane_cli::check;
  if (size == 0) return 0;
  const std::string text(reinterpret_cast<const char *>(data) + 1, size - 1);
  switch (data[0] % 5) {
    case 0: {
      const HttpAnswer a = ParseHttpAnswer((data[0] & 8) != 0 ? "HEAD" : "GET", text);
      (void)a.Header("CONTENT-TYPE");
      break;
    }
    case 1: {
      SsdpMessage m;
      if (ParseSsdp(text, &m)) (void)ServerProblem(m.Header("SERVER"));
      break;
    }
    case 2: {
      std::string buffer = text;
      Notification n;
      bool close = false;
      while (TakeNotification(buffer, &n, &close)) {
      }
      break;
    }
    case 3:
      (void)ParseHttpUrl(text);
      break;
    default: {
      static const char *const kTypes[] = {"ui1",  "i4",          "r8",      "boolean",
                                           "char", "dateTime.tz", "time.tz", "bin.hex",
                                           "uuid", "bin.base64",  "uri",     "date"};
      CheckVariable v;
      v.data_type = kTypes[(data[0] / 5) % 12];
      v.has_range = true;
      v.minimum = "0";
      v.maximum = "100";
      (void)ValueProblem(v, text);
      break;
    }
  }
  return 0;
}

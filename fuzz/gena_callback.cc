// Fuzz target: the CALLBACK and TIMEOUT values of a SUBSCRIBE.  Any name
// reaching the resolver is a fault (the CALLBACK check takes literals only).
//
// Every kept URL must be an http URL inside the value's copy, on the
// policy's subnet (not its network or broadcast address), with the port it
// names, and there are never more than the candidate limit.
#include <arpa/inet.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "gena/gena_device.h"
#include "genlib/net/uri/uri.h"

namespace {

int NoLookup(const char *, struct sockaddr_storage *) { abort(); }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  UriSetHostResolver(NoLookup);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const char *text = reinterpret_cast<const char *>(data);
  CallbackUrlPolicy policy;
  std::memset(&policy, 0, sizeof policy);
  inet_pton(AF_INET, "192.168.1.10", &policy.local);
  inet_pton(AF_INET, "255.255.0.0", &policy.mask);
  policy.has_mask = 1;
  MemSpan value{text, size};
  UrlList list{0, nullptr, nullptr};
  const int n = GenaParseCallbackUrls(&value, &list, &policy);
  if (n < 0 || n > GENA_MAX_CALLBACK_URLS || n != list.count) abort();
  const size_t copy_length = list.url_text != nullptr ? std::strlen(list.url_text) : 0;
  for (int i = 0; i < list.count; ++i) {
    const ParsedUri &u = list.parsed_urls[i];
    if (u.host_port.address.ss_family != AF_INET) abort();
    const auto *a = reinterpret_cast<const sockaddr_in *>(&u.host_port.address);
    if (!GenaCallbackAddressAllowed(a->sin_addr, &policy)) abort();
    // The port as written is the port used: never one taken modulo 65536.
    const char *colon =
        static_cast<const char *>(std::memchr(u.host_port.text.buf, ':', u.host_port.text.length));
    long written = 80;
    if (colon != nullptr) {
      written = 0;
      for (const char *c = colon + 1; c < u.host_port.text.buf + u.host_port.text.length; ++c)
        written = written * 10 + (*c - '0');
    }
    if (written > 65535 || written != ntohs(a->sin_port)) abort();
    if (u.path_query.length > 0 && (u.path_query.buf < list.url_text ||
                                    u.path_query.buf + u.path_query.length >
                                        list.url_text + (copy_length < size ? size : copy_length)))
      abort();
  }
  UrlListFree(&list);
  GenaParseTimeout(&value, -1);
  GenaParseTimeout(&value, 100);
  return 0;
}

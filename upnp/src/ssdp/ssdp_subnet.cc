// ssdp_subnet.cc - which searchers a device answers: only those on the
// subnet of its own interface, so that a forged source address elsewhere
// cannot turn the device's replies against a third party.
#include "genlib/net/subnet.h"
#include "ssdp/ssdp_device.h"

bool SsdpSearcherAllowed(const struct sockaddr_storage *searcher, const char *serverIp) {
  return LocalSubnetAllowsV4(searcher, serverIp);
}

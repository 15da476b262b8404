// ssdp_subnet.cc - which searchers a device answers: only those on the
// subnet of its own interface, so that a forged source address elsewhere
// cannot turn the device's replies against a third party.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include "ssdp/ssdp_device.h"

bool SsdpSameSubnet(struct in_addr peer, struct in_addr local, struct in_addr mask) {
  return ((peer.s_addr ^ local.s_addr) & mask.s_addr) == 0;
}

bool SsdpInterfaceNetmask(struct in_addr local, struct in_addr *mask) {
  struct ifaddrs *list = nullptr;
  if (getifaddrs(&list) != 0) return false;
  bool found = false;
  for (struct ifaddrs *i = list; i != nullptr; i = i->ifa_next) {
    if (i->ifa_addr == nullptr || i->ifa_netmask == nullptr || i->ifa_addr->sa_family != AF_INET)
      continue;
    const auto *address = reinterpret_cast<const struct sockaddr_in *>(i->ifa_addr);
    if (address->sin_addr.s_addr != local.s_addr) continue;
    *mask = reinterpret_cast<const struct sockaddr_in *>(i->ifa_netmask)->sin_addr;
    found = true;
    break;
  }
  freeifaddrs(list);
  return found;
}

bool SsdpSearcherAllowed(const struct sockaddr_storage *searcher, const char *serverIp) {
  if (searcher == nullptr || serverIp == nullptr || searcher->ss_family != AF_INET) return false;
  struct in_addr local;
  if (inet_pton(AF_INET, serverIp, &local) != 1) return false;
  struct in_addr mask;
  if (!SsdpInterfaceNetmask(local, &mask)) mask.s_addr = 0xffffffffu;
  const auto *peer = reinterpret_cast<const struct sockaddr_in *>(searcher);
  return SsdpSameSubnet(peer->sin_addr, local, mask);
}

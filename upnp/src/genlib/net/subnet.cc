// subnet.cc - IPv4 subnet membership from the interface list.
#include "genlib/net/subnet.h"

#include <arpa/inet.h>
#include <ifaddrs.h>

bool SameSubnetV4(struct in_addr peer, struct in_addr local, struct in_addr mask) {
  return ((peer.s_addr ^ local.s_addr) & mask.s_addr) == 0;
}

bool InterfaceNetmaskV4(struct in_addr local, struct in_addr *mask) {
  struct ifaddrs *list = nullptr;
  if (getifaddrs(&list) != 0) return false;
  bool found = false;
  for (struct ifaddrs *i = list; i != nullptr; i = i->ifa_next) {
    // An interface may be listed without an address, so the pointers are tested before the family
    // is read.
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

bool LocalSubnetAllowsV4(const struct sockaddr_storage *peer, const char *localIp) {
  if (peer == nullptr || localIp == nullptr || peer->ss_family != AF_INET) return false;
  struct in_addr local;
  if (inet_pton(AF_INET, localIp, &local) != 1) return false;
  struct in_addr mask;
  if (!InterfaceNetmaskV4(local, &mask)) mask.s_addr = 0xffffffffu;
  const auto *address = reinterpret_cast<const struct sockaddr_in *>(peer);
  return SameSubnetV4(address->sin_addr, local, mask);
}

// subnet.h - is a peer on the local IPv4 subnet?
//
// Both the search replies of the device and the event deliveries it makes
// to subscribers go only to addresses on the subnet of the interface that
// received the request, so that a sender elsewhere cannot aim the device's
// own traffic at a third party.  These are the shared pieces of that check.
//
// Threads: every function may run on any thread and takes no lock.
#ifndef KORVANE_GENLIB_NET_SUBNET_H
#define KORVANE_GENLIB_NET_SUBNET_H

#include <netinet/in.h>
#include <sys/socket.h>

// True when peer and local agree on every bit of mask (all three in network
// byte order).  A zero mask lets every peer through, an all-ones mask only
// local itself.
bool SameSubnetV4(struct in_addr peer, struct in_addr local, struct in_addr mask);

// Stores in *mask the netmask (network order) of the interface whose IPv4
// address is local, read from the system's interface list, and returns true.
// False, *mask untouched, when no interface carries local or the list cannot
// be read.
bool InterfaceNetmaskV4(struct in_addr local, struct in_addr *mask);

// True when peer is an IPv4 address on the subnet of the local interface
// that carries localIp (dotted IPv4 text).  When that interface's netmask
// cannot be read only localIp itself passes.  False for a null argument, a
// peer that is not IPv4 or a localIp that is not IPv4 text.
bool LocalSubnetAllowsV4(const struct sockaddr_storage *peer, const char *localIp);

#endif  // KORVANE_GENLIB_NET_SUBNET_H

// private_network.h - run a test inside a network namespace of its own.
//
// Anything that binds port 1900, sends multicast or starts the library's
// servers runs in a private network namespace so that nothing it sends can
// leave the machine.  The namespace has only a loopback interface, brought up
// with multicast enabled; the stack is then bound to 127.0.0.1.
#ifndef KORVANE_TESTS_COMMON_PRIVATE_NETWORK_H
#define KORVANE_TESTS_COMMON_PRIVATE_NETWORK_H

#include <string>

#include <gtest/gtest.h>

namespace korvane_test {

// Moves the calling thread, and every thread and process it creates later,
// into a new network namespace whose loopback interface is up and carries
// multicast, and into a mount namespace of its own whose mounts reach
// nothing outside.  Without the privilege for that (not root), the process
// first becomes root of a user namespace of its own, its user and group
// mapped to 0, where it has it; so a contributor's plain "ctest" runs these
// tests too.  Call it before the test creates any thread (each CTest case
// runs in a process of its own; a user namespace needs a single-threaded
// process).  Returns an empty text on success, else why neither way worked
// (no CAP_SYS_ADMIN and no unprivileged user namespaces, seccomp...).
std::string EnterPrivateNetwork();

// True when the calling thread already runs in a namespace made by
// EnterPrivateNetwork.
bool InPrivateNetwork();

// Gives the process a directory of its own for the names of network
// namespaces ("ip netns" keeps them in /run/netns): a tmpfs mounted there
// inside the private mount namespace, once per process.  Names made there
// vanish with the process and never clash with the machine's.  Returns an
// empty text, or why it cannot be had (no /run/netns and no right to make
// it, as for a user namespace's root on most machines).
std::string PrivateNetnsNames();

}  // namespace korvane_test

// Enters a private network namespace or skips the current test, saying why.
// A test that needs the namespace is never passed silently without it.
#define KORVANE_REQUIRE_PRIVATE_NETWORK()                                                        \
  do {                                                                                           \
    const std::string korvane_why_ = ::korvane_test::EnterPrivateNetwork();                      \
    if (!korvane_why_.empty()) GTEST_SKIP() << "no private network namespace: " << korvane_why_; \
  } while (0)

#endif  // KORVANE_TESTS_COMMON_PRIVATE_NETWORK_H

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
// multicast.  Call it before the test creates any thread (each CTest case
// runs in a process of its own).  Returns an empty text on success, else why
// the namespace could not be made (not root, no CAP_SYS_ADMIN, seccomp...).
std::string EnterPrivateNetwork();

// True when the calling thread already runs in a namespace made by
// EnterPrivateNetwork.
bool InPrivateNetwork();

}  // namespace korvane_test

// Enters a private network namespace or skips the current test, saying why.
// A test that needs the namespace is never passed silently without it.
#define KORVANE_REQUIRE_PRIVATE_NETWORK()                                   \
  do {                                                                      \
    const std::string korvane_why_ = ::korvane_test::EnterPrivateNetwork(); \
    if (!korvane_why_.empty())                                              \
      GTEST_SKIP() << "no private network namespace: " << korvane_why_;     \
  } while (0)

#endif  // KORVANE_TESTS_COMMON_PRIVATE_NETWORK_H

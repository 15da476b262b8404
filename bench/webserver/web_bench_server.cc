// web_bench_server.cc - serves a directory with the library's web server
// until SIGINT or SIGTERM.
//
// Usage: korvane_web_bench_server <web root> <port file>
// Starts the stack on 127.0.0.1 (first free port from 49152), publishes the
// web root, writes the port into the port file and waits.
#include <signal.h>

#include <cstdio>

#include "upnp.h"

int main(int argc, char **argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: %s <web root> <port file>\n", argv[0]);
    return 2;
  }
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);  // before any library thread exists

  int rc = UpnpInit("127.0.0.1", 0);
  if (rc != UPNP_E_SUCCESS) {
    fprintf(stderr, "UpnpInit: %d\n", rc);
    return 1;
  }
  rc = UpnpSetWebServerRootDir(argv[1]);
  if (rc != UPNP_E_SUCCESS) {
    fprintf(stderr, "UpnpSetWebServerRootDir: %d\n", rc);
    UpnpFinish();
    return 1;
  }
  FILE *port_file = fopen(argv[2], "w");
  if (port_file == nullptr) {
    UpnpFinish();
    return 1;
  }
  fprintf(port_file, "%u\n", UpnpGetServerPort());
  fclose(port_file);

  int sig = 0;
  sigwait(&stop, &sig);
  UpnpFinish();
  return 0;
}

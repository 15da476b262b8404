/*
 * bench_light.c - one light of the discovery benchmark: a BinaryLight:1 root
 * device with one SwitchPower:1 service, registered from a description
 * buffer on the library's public interface.  Its UDN carries its number:
 * uuid:korvane-bench-light-NNNN.
 *
 * Usage: bench_light IP NUMBER
 * Serves on IP, advertises itself, prints "ready" and runs until SIGINT or
 * SIGTERM.
 */
#define _POSIX_C_SOURCE 200809L

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>

#include "upnp.h"

static int IgnoreEvents(int type, void *event, void *cookie) {
  (void)type;
  (void)event;
  (void)cookie;
  return 0;
}

int main(int argc, char **argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: bench_light IP NUMBER\n");
    return 2;
  }
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, NULL); /* every library thread inherits it */

  char description[2048];
  snprintf(description, sizeof description,
           "<?xml version=\"1.0\"?>\n<root xmlns=\"urn:schemas-upnp-org:device-1-0\">"
           "<specVersion><major>1</major><minor>0</minor></specVersion><device>"
           "<deviceType>urn:schemas-upnp-org:device:BinaryLight:1</deviceType>"
           "<friendlyName>Bench Light %s</friendlyName><manufacturer>Korvane</manufacturer>"
           "<modelName>Bench Light</modelName>"
           "<UDN>uuid:korvane-bench-light-%04d</UDN><serviceList><service>"
           "<serviceType>urn:schemas-upnp-org:service:SwitchPower:1</serviceType>"
           "<serviceId>urn:upnp-org:serviceId:SwitchPower</serviceId>"
           "<SCPDURL>/SwitchPower1.xml</SCPDURL><controlURL>/control</controlURL>"
           "<eventSubURL>/event</eventSubURL></service></serviceList></device></root>\n",
           argv[2], atoi(argv[2]));
  int rc = UpnpInit(argv[1], 0);
  if (rc != UPNP_E_SUCCESS) {
    fprintf(stderr, "bench_light %s: UpnpInit: %s\n", argv[2], UpnpGetErrorMessage(rc));
    return 1;
  }
  UpnpHandle handle = -1;
  rc = UpnpRegisterRootDevice2(DESC_TYPE_BUFFER, description, 0, 1, IgnoreEvents, NULL, &handle);
  if (rc == UPNP_E_SUCCESS) rc = UpnpSendAdvertisement(handle, 1800);
  if (rc != UPNP_E_SUCCESS) {
    fprintf(stderr, "bench_light %s: registration: %s\n", argv[2], UpnpGetErrorMessage(rc));
    UpnpFinish();
    return 1;
  }
  printf("ready\n");
  fflush(stdout);
  int sig = 0;
  sigwait(&stop, &sig);
  UpnpFinish();
  return 0;
}

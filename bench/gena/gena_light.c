/*
 * gena_light.c - the library's light in the GENA benchmark against the
 * GUPnP peer light: the BinaryLight of examples/binary-light (same
 * description and service description), taking the same commands on
 * standard input as tests/peers gupnp_light, so that one driver
 * (gena_vs_peer) plays both.
 *
 * It accepts every subscription with the current Status as the initial
 * event; each change of Status is one UpnpNotify to every subscriber.
 *
 * Standard output, one line each (flushed at once):
 *   "ready <description URL>"   once registered and advertised
 *   "toggled <0|1>"             the answer to "toggle"
 *   "burst <N> <0|1>"           the answer to "burst N", with the final value
 *   "notify failed <code>"      an UpnpNotify that did not queue its event
 *   "stopped"                   at the end
 * Standard input, one command a line:
 *   "toggle"     turns the light over (one event)
 *   "burst N"    turns it over N times in a row (N UpnpNotify calls, unpaced)
 *   "quit"       stops (so does the end of input)
 *
 * Usage: gena_light [--ip ADDR] [--port N] [--web DIR]
 */
#define _POSIX_C_SOURCE 200809L

#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "upnp.h"
#include "ydom.h"

#ifndef GENA_LIGHT_WEB_DIR
#define GENA_LIGHT_WEB_DIR "web"
#endif

static const char kServiceId[] = "urn:upnp-org:serviceId:SwitchPower";

static struct {
  pthread_mutex_t mutex;
  int status;
  UpnpHandle handle;
  char udn[UPNP_NAME_SIZE];
} light = {PTHREAD_MUTEX_INITIALIZER, 0, -1, ""};

static int OnEvent(int type, void *event, void *cookie) {
  (void)cookie;
  if (type != UPNP_EV_SUBSCRIPTION_REQUEST) return 0;
  SubscriptionRequestRecord *request = event;
  const char *names[] = {"Status"};
  pthread_mutex_lock(&light.mutex);
  const char *values[] = {light.status ? "1" : "0"};
  UpnpAcceptSubscription(light.handle, request->UDN, request->ServiceId, names, values, 1,
                         request->Sid);
  pthread_mutex_unlock(&light.mutex);
  return 0;
}

/* Turns the light over and sends the event; under the mutex, so that the
 * events leave in the order of the values. */
static void Toggle(void) {
  const char *names[] = {"Status"};
  pthread_mutex_lock(&light.mutex);
  light.status = !light.status;
  const char *values[] = {light.status ? "1" : "0"};
  const int ret = UpnpNotify(light.handle, light.udn, kServiceId, names, values, 1);
  pthread_mutex_unlock(&light.mutex);
  if (ret != UPNP_E_SUCCESS) printf("notify failed %d\n", ret);
}

static void LoadUdn(const char *file) {
  YDOM_Document *doc = ydomLoadDocument(file);
  YDOM_NodeList *list = doc != NULL ? ydomDocument_getElementsByTagName(doc, "UDN") : NULL;
  const char *udn = list != NULL
                        ? ydomNode_getNodeValue(ydomNode_getFirstChild(ydomNodeList_item(list, 0)))
                        : NULL;
  snprintf(light.udn, sizeof light.udn, "%s", udn != NULL ? udn : "");
  if (list != NULL) ydomNodeList_free(list);
  ydomDocument_free(doc);
}

int main(int argc, char **argv) {
  const char *ip = "127.0.0.1";
  const char *web = GENA_LIGHT_WEB_DIR;
  int port = 0;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--ip") == 0 && i + 1 < argc) {
      ip = argv[++i];
    } else if (strcmp(argv[i], "--port") == 0 && i + 1 < argc) {
      port = atoi(argv[++i]);
    } else if (strcmp(argv[i], "--web") == 0 && i + 1 < argc) {
      web = argv[++i];
    } else {
      fprintf(stderr, "usage: %s [--ip ADDR] [--port N] [--web DIR]\n", argv[0]);
      return 2;
    }
  }
  setvbuf(stdout, NULL, _IOLBF, 0);
  if (UpnpInit(ip, (unsigned short)port) != UPNP_E_SUCCESS) {
    fprintf(stderr, "gena_light: UpnpInit failed\n");
    return 1;
  }
  char description[4096];
  snprintf(description, sizeof description, "%s/description.xml", web);
  LoadUdn(description);
  if (UpnpSetWebServerRootDir(web) != UPNP_E_SUCCESS ||
      UpnpRegisterRootDevice2(DESC_TYPE_FILE, description, 0, 1, OnEvent, NULL, &light.handle) !=
          UPNP_E_SUCCESS ||
      /* Every subscriber of the benchmark calls back on one host: a limit
       * of its own lifts the per-host one, so that all of them subscribe. */
      UpnpSetMaxSubscriptions(light.handle, 100000) != UPNP_E_SUCCESS ||
      UpnpSendAdvertisement(light.handle, 100) != UPNP_E_SUCCESS) {
    fprintf(stderr, "gena_light: registration of %s failed\n", description);
    UpnpFinish();
    return 1;
  }
  printf("ready http://%s:%u/description.xml\n", UpnpGetServerIpAddress(), UpnpGetServerPort());

  char line[256];
  while (fgets(line, sizeof line, stdin) != NULL) {
    line[strcspn(line, "\r\n")] = '\0';
    if (strcmp(line, "toggle") == 0) {
      Toggle();
      printf("toggled %d\n", light.status);
    } else if (strncmp(line, "burst ", 6) == 0) {
      const long n = strtol(line + 6, NULL, 10);
      for (long i = 0; i < n; ++i) Toggle();
      printf("burst %ld %d\n", n, light.status);
    } else if (strcmp(line, "quit") == 0) {
      break;
    } else if (line[0] != '\0') {
      printf("unknown command %s\n", line);
    }
  }
  UpnpUnRegisterRootDevice(light.handle);
  UpnpFinish();
  printf("stopped\n");
  return 0;
}

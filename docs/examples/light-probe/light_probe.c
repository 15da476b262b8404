/*
 * light_probe.c - the program of docs/control-point-guide.md: a UPnP
 * control point, built on the Korvane library, that finds a light with a
 * SwitchPower:1 service, reads it, switches it over once and follows its
 * events.
 *
 * In order: it searches for the service, downloads the description of the
 * first light that answers and resolves the service's URLs, reads Status
 * with the GetStatus action and with a state variable query, subscribes to
 * the service's events and waits for the initial event, switches the light
 * over with an asynchronous SetTarget and waits for its completion and for
 * the event that reports the new Status, renews the subscription,
 * unsubscribes, and stops.
 *
 * Usage: light_probe [--ip ADDR] [--timeout S]
 *   --ip ADDR    local IPv4 address to use (default 127.0.0.1); the light
 *                must be on its subnet
 *   --timeout S  longest wait for any one step (default 30)
 * Every line it prints starts with "light-probe: ".  Exit status 0 when
 * every step worked, 1 otherwise, 2 on a usage error.
 */
#define _POSIX_C_SOURCE 200809L

#include <errno.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "switch_power.h"
#include "upnp.h"

/* What the callbacks hand to main, under mutex; every change is announced
 * on changed.  Callback records live only during the callback, so what main
 * needs later is copied here. */
static struct {
  pthread_mutex_t mutex;
  pthread_cond_t changed;
  int searchDone;                /* UPNP_EV_SEARCH_TIMEOUT arrived */
  char location[UPNP_LINE_SIZE]; /* of the first light that answered */
  char udn[UPNP_LINE_SIZE];
  int events;                    /* UPNP_EV_EVENT_RECEIVED so far */
  int lastSeq;
  int status;                    /* Status of the last event, -1: none */
  int actionDone;                /* the asynchronous SetTarget completed */
  int actionResult;
} probe = {.mutex = PTHREAD_MUTEX_INITIALIZER, .lastSeq = -1, .status = -1};

static long stepTimeout = 30; /* seconds */

static void Say(const char *format, ...) __attribute__((format(printf, 1, 2)));

static void Say(const char *format, ...) {
  va_list args;
  va_start(args, format);
  flockfile(stdout);
  fputs("light-probe: ", stdout);
  vfprintf(stdout, format, args);
  fputc('\n', stdout);
  fflush(stdout);
  funlockfile(stdout);
  va_end(args);
}

static void OnSearchResult(const DiscoveryRecord *result) {
  pthread_mutex_lock(&probe.mutex);
  if (probe.location[0] == '\0' && result->Location[0] != '\0') {
    snprintf(probe.location, sizeof probe.location, "%s", result->Location);
    snprintf(probe.udn, sizeof probe.udn, "%s", result->DeviceUdn);
    pthread_cond_broadcast(&probe.changed);
  }
  pthread_mutex_unlock(&probe.mutex);
}

static void OnEventReceived(const EventRecord *event) {
  const char *status = FirstText(event->PropertySet, "Status");
  pthread_mutex_lock(&probe.mutex);
  ++probe.events;
  probe.lastSeq = event->Seq;
  if (status != NULL) probe.status = IsOn(status);
  Say("event SEQ %d: Status=%s", event->Seq, status != NULL ? status : "(none)");
  pthread_cond_broadcast(&probe.changed);
  pthread_mutex_unlock(&probe.mutex);
}

/* The client's callback: every event of the handle, on library threads. */
static int OnEvent(int eventType, void *event, void *cookie) {
  (void)cookie;
  switch (eventType) {
    case UPNP_EV_SEARCH_RESULT:
      OnSearchResult((const DiscoveryRecord *)event);
      break;
    case UPNP_EV_SEARCH_TIMEOUT:
      pthread_mutex_lock(&probe.mutex);
      probe.searchDone = 1;
      pthread_cond_broadcast(&probe.changed);
      pthread_mutex_unlock(&probe.mutex);
      break;
    case UPNP_EV_EVENT_RECEIVED:
      OnEventReceived((const EventRecord *)event);
      break;
    case UPNP_EV_AUTORENEWAL_FAILED: {
      const EventSubscribeRecord *r = (const EventSubscribeRecord *)event;
      Say("automatic renewal of %s failed: %d %s", r->Sid, r->ErrCode,
          UpnpGetErrorMessage(r->ErrCode));
      break;
    }
    default:
      break;
  }
  return 0;
}

/* The completion of the asynchronous SetTarget: the callback given with
 * the call, not the handle's.  Its documents are the library's. */
static int OnActionComplete(int eventType, void *event, void *cookie) {
  (void)cookie;
  if (eventType != UPNP_EV_ACTION_COMPLETE) return 0;
  const ActionCompleteRecord *done = (const ActionCompleteRecord *)event;
  pthread_mutex_lock(&probe.mutex);
  probe.actionDone = 1;
  probe.actionResult = done->ErrCode;
  pthread_cond_broadcast(&probe.changed);
  pthread_mutex_unlock(&probe.mutex);
  return 0;
}

/* Waits, probe.mutex held, until ready() is true or the step's time is up;
 * returns ready(). */
static int WaitUntil(int (*ready)(void)) {
  struct timespec until;
  clock_gettime(CLOCK_MONOTONIC, &until);
  until.tv_sec += stepTimeout;
  while (!ready()) {
    if (pthread_cond_timedwait(&probe.changed, &probe.mutex, &until) == ETIMEDOUT) break;
  }
  return ready();
}

static int LightFound(void) { return probe.location[0] != '\0' || probe.searchDone; }
static int FirstEvent(void) { return probe.events >= 1; }
static int ActionDone(void) { return probe.actionDone; }

/* Searches until a light answers; 0 when found (location and udn copied
 * out), 1 when three searches found none. */
static int Search(UpnpHandle handle, char *location, char *udn) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    pthread_mutex_lock(&probe.mutex);
    probe.searchDone = 0;
    pthread_mutex_unlock(&probe.mutex);
    const int ret = UpnpSearchAsync(handle, 2, kServiceType, NULL);
    if (ret != UPNP_E_SUCCESS) {
      Say("UpnpSearchAsync failed: %d %s", ret, UpnpGetErrorMessage(ret));
      return 1;
    }
    pthread_mutex_lock(&probe.mutex);
    WaitUntil(LightFound);
    const int found = probe.location[0] != '\0';
    snprintf(location, UPNP_LINE_SIZE, "%s", probe.location);
    snprintf(udn, UPNP_LINE_SIZE, "%s", probe.udn);
    pthread_mutex_unlock(&probe.mutex);
    if (found) return 0;
  }
  return 1;
}

/* Downloads the description at location, prints the device's name and
 * resolves the URLs of its SwitchPower service.  UPNP_E_SUCCESS or the
 * failure. */
static int Describe(const char *location, struct Service *service) {
  YDOM_Document *doc = NULL;
  int ret = UpnpDownloadXmlDoc(location, &doc);
  if (ret != UPNP_E_SUCCESS) return ret;
  const char *name = FirstText(doc, "friendlyName");
  Say("the light is \"%s\"", name != NULL ? name : "");
  ret = FindSwitchPower(doc, location, NULL, service);
  ydomDocument_free(doc);
  return ret;
}

/* GetStatus: 0 or 1, or -1 when the action failed. */
static int GetStatus(UpnpHandle handle, const struct Service *service) {
  YDOM_Document *action = UpnpMakeAction("GetStatus", kServiceType, 0, NULL);
  YDOM_Document *response = NULL;
  const int ret =
      UpnpSendAction(handle, service->controlUrl, kServiceType, NULL, action, &response);
  int status = -1;
  if (ret == UPNP_E_SUCCESS) {
    status = IsOn(FirstText(response, "ResultStatus"));
  } else if (ret > 0) {
    Say("GetStatus refused by the light: UPnP error %d", ret);
  } else {
    Say("GetStatus failed: %d %s", ret, UpnpGetErrorMessage(ret));
  }
  ydomDocument_free(response);
  ydomDocument_free(action);
  return status;
}

static void Usage(const char *program) {
  fprintf(stderr, "usage: %s [--ip ADDR] [--timeout S]\n", program);
}

/* Every step after registration; 0 when all of them worked. */
static int Probe(UpnpHandle handle) {
  char location[UPNP_LINE_SIZE];
  char udn[UPNP_LINE_SIZE];
  if (Search(handle, location, udn) != 0) {
    Say("no light answered");
    return 1;
  }
  Say("found %s at %s", udn, location);

  struct Service service = {NULL, NULL};
  int ret = Describe(location, &service);
  if (ret != UPNP_E_SUCCESS) {
    Say("no usable description: %d %s", ret, UpnpGetErrorMessage(ret));
    free(service.controlUrl);
    return 1;
  }
  Say("control URL %s", service.controlUrl);
  Say("event URL %s", service.eventUrl);
  int failed = 0;

  const int status = GetStatus(handle, &service);
  if (status < 0) failed = 1;
  Say("GetStatus: Status=%d", status);

  DOMString value = NULL;
  ret = UpnpGetServiceVarStatus(handle, service.controlUrl, "Status", &value);
  if (ret == UPNP_E_SUCCESS) {
    Say("query: Status=%s", value);
  } else {
    /* Devices need not answer queries: a failure is no reason to stop. */
    Say("query of Status failed: %d %s", ret, UpnpGetErrorMessage(ret));
  }
  ydomFreeDOMString(value);

  Upnp_SID sid;
  int timeout = 60;
  ret = UpnpSubscribe(handle, service.eventUrl, &timeout, sid);
  if (ret != UPNP_E_SUCCESS) {
    Say("UpnpSubscribe failed: %d %s", ret, UpnpGetErrorMessage(ret));
    free(service.controlUrl);
    free(service.eventUrl);
    return 1;
  }
  Say("subscribed as %s for %d s", sid, timeout);
  pthread_mutex_lock(&probe.mutex);
  if (!WaitUntil(FirstEvent)) {
    Say("no initial event");
    failed = 1;
  }
  pthread_mutex_unlock(&probe.mutex);

  if (!failed) {
    const int wanted = !status;
    YDOM_Document *action =
        UpnpMakeAction("SetTarget", kServiceType, 1, "newTargetValue", wanted ? "1" : "0");
    ret = UpnpSendActionAsync(handle, service.controlUrl, kServiceType, NULL, action,
                              OnActionComplete, NULL);
    /* The library sends its own copy: ours can go at once. */
    ydomDocument_free(action);
    if (ret != UPNP_E_SUCCESS) {
      Say("UpnpSendActionAsync failed: %d %s", ret, UpnpGetErrorMessage(ret));
      failed = 1;
    } else {
      pthread_mutex_lock(&probe.mutex);
      if (!WaitUntil(ActionDone) || probe.actionResult != UPNP_E_SUCCESS) {
        Say("SetTarget failed: %d", probe.actionResult);
        failed = 1;
      } else {
        Say("SetTarget(%d) done", wanted);
        /* The event may have come before the completion, or may still be
         * on its way. */
        struct timespec until;
        clock_gettime(CLOCK_MONOTONIC, &until);
        until.tv_sec += stepTimeout;
        while (probe.status != wanted &&
               pthread_cond_timedwait(&probe.changed, &probe.mutex, &until) != ETIMEDOUT) {
        }
        if (probe.status == wanted) {
          Say("the light reported Status=%d", wanted);
        } else {
          Say("no event with Status=%d", wanted);
          failed = 1;
        }
      }
      pthread_mutex_unlock(&probe.mutex);
    }
  }

  timeout = 60;
  ret = UpnpRenewSubscription(handle, &timeout, sid);
  if (ret == UPNP_E_SUCCESS) {
    Say("renewed %s for %d s", sid, timeout);
  } else {
    /* A failed renewal also ends the subscription here. */
    Say("renewal failed: %d %s", ret, UpnpGetErrorMessage(ret));
    failed = 1;
  }

  if (ret == UPNP_E_SUCCESS) {
    ret = UpnpUnSubscribe(handle, sid);
    if (ret == UPNP_E_SUCCESS) {
      Say("unsubscribed %s", sid);
    } else {
      Say("unsubscription failed: %d %s", ret, UpnpGetErrorMessage(ret));
      failed = 1;
    }
  }
  free(service.controlUrl);
  free(service.eventUrl);
  return failed;
}

int main(int argc, char **argv) {
  const char *ip = "127.0.0.1";
  for (int i = 1; i < argc; ++i) {
    const int hasValue = i + 1 < argc;
    if (strcmp(argv[i], "--ip") == 0 && hasValue) {
      ip = argv[++i];
    } else if (strcmp(argv[i], "--timeout") == 0 && hasValue) {
      stepTimeout = atol(argv[++i]);
    } else {
      Usage(argv[0]);
      return 2;
    }
  }
  if (stepTimeout < 1) {
    Usage(argv[0]);
    return 2;
  }

  pthread_condattr_t monotonic;
  pthread_condattr_init(&monotonic);
  pthread_condattr_setclock(&monotonic, CLOCK_MONOTONIC);
  pthread_cond_init(&probe.changed, &monotonic);
  pthread_condattr_destroy(&monotonic);

  int ret = UpnpInit(ip, 0);
  if (ret != UPNP_E_SUCCESS) {
    Say("UpnpInit failed: %d %s", ret, UpnpGetErrorMessage(ret));
    return 1;
  }
  Say("control point on %s:%u", UpnpGetServerIpAddress(), UpnpGetServerPort());

  UpnpHandle handle = -1;
  ret = UpnpRegisterClient(OnEvent, NULL, &handle);
  if (ret != UPNP_E_SUCCESS) {
    Say("UpnpRegisterClient failed: %d %s", ret, UpnpGetErrorMessage(ret));
    UpnpFinish();
    return 1;
  }

  const int failed = Probe(handle);

  /* Unregistering cancels whatever subscriptions are left (here none) and
   * drops running searches; UpnpFinish returns once every callback has
   * returned, so probe's mutex and condition may go after it. */
  UpnpUnRegisterClient(handle);
  UpnpFinish();
  pthread_cond_destroy(&probe.changed);
  Say(failed ? "stopped: something failed" : "stopped");
  return failed ? 1 : 0;
}

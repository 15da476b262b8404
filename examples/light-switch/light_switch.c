/*
 * light_switch.c - a UPnP control point that switches a BinaryLight, built on
 * the Korvane library (upnp.h only).
 *
 * It finds a SwitchPower:1 service both ways a control point can: it
 * searches for the service type and it listens to advertisements, and takes
 * the first light it hears of.  It downloads the light's description,
 * resolves the service's control and event URLs against the description's
 * base, subscribes to the service's events, reads Status (with the GetStatus
 * action and with a state variable query), switches the light over with
 * SetTarget the number of times asked, renews its subscription, and prints
 * every Status event.  On SIGINT or SIGTERM, when the asked number of events
 * has arrived, or when the light says byebye, it unsubscribes and ends.
 *
 * Usage: light_switch [--ip ADDR] [--port N] [--udn UDN] [--toggles N]
 *                     [--interval MS] [--exit-after-events N]
 *                     [--subscription-timeout S] [--timeout S]
 *   --ip ADDR                local IPv4 address to use (default 127.0.0.1)
 *   --port N                 local HTTP port to ask for (default 0: 49152 up)
 *   --udn UDN                take only the light with this UDN
 *   --toggles N              SetTarget calls to make (default 2)
 *   --interval MS            pause before each SetTarget (default 1000)
 *   --exit-after-events N    end once N events arrived, the initial event
 *                            included (default 0: run until a signal)
 *   --subscription-timeout S subscription duration to ask for (default 1800;
 *                            -1 infinite); the library renews it by itself
 *   --timeout S              give up after S seconds (default 0: never)
 * Exit status: 0 when everything asked for was done, 1 when something
 * failed, 2 on a usage error.
 */
#define _POSIX_C_SOURCE 200809L

#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "switch_power.h"
#include "upnp.h"
#include "ydom.h"

static const char kDeviceType[] = "urn:schemas-upnp-org:device:BinaryLight:1";

/* What the callbacks and the main thread share, under mutex; changes are
 * announced on changed. */
static struct {
  pthread_mutex_t mutex;
  pthread_cond_t changed;
  int stopping;             /* a signal, the time-out or a byebye */
  int found;                /* a light was chosen */
  char udn[UPNP_LINE_SIZE]; /* its UDN */
  char location[UPNP_LINE_SIZE];
  int bySearch;        /* heard of through a search result */
  int byAdvertisement; /* ... through an advertisement */
  int gone;            /* it said byebye and did not come back */
  int byebye;          /* a byebye waits for its grace to pass */
  struct timespec byebyeUntil;
  int events; /* events received */
  int lastSeq;
  int outOfOrder; /* an event came with another SEQ than the next */
} sw = {PTHREAD_MUTEX_INITIALIZER,
        PTHREAD_COND_INITIALIZER,
        0,
        0,
        "",
        "",
        0,
        0,
        0,
        0,
        {0, 0},
        0,
        -1,
        0};

static const char *wantedUdn = NULL;

static void Say(const char *format, ...) __attribute__((format(printf, 1, 2)));

static void Say(const char *format, ...) {
  va_list args;
  va_start(args, format);
  flockfile(stdout);
  fputs("light-switch: ", stdout);
  vfprintf(stdout, format, args);
  fputc('\n', stdout);
  fflush(stdout);
  funlockfile(stdout);
  va_end(args);
}

/* A discovery record names a light when it is about the SwitchPower service
 * or the BinaryLight device. */
static void OnDiscovery(const DiscoveryRecord *d, int bySearch) {
  if (strcmp(d->ServiceType, kServiceType) != 0 && strcmp(d->DeviceType, kDeviceType) != 0) return;
  if (d->DeviceUdn[0] == '\0' || d->Location[0] == '\0') return;
  if (wantedUdn != NULL && strcmp(d->DeviceUdn, wantedUdn) != 0) return;
  const char *how = bySearch ? "search" : "advertisement";
  pthread_mutex_lock(&sw.mutex);
  int *seen = bySearch ? &sw.bySearch : &sw.byAdvertisement;
  if (!sw.found) {
    sw.found = 1;
    *seen = 1;
    snprintf(sw.udn, sizeof sw.udn, "%s", d->DeviceUdn);
    snprintf(sw.location, sizeof sw.location, "%s", d->Location);
    Say("found %s at %s by %s", d->DeviceUdn, d->Location, how);
    pthread_cond_broadcast(&sw.changed);
  } else if (sw.byebye && !sw.gone && strcmp(sw.udn, d->DeviceUdn) == 0) {
    sw.byebye = 0;
    *seen = 1;
    Say("%s announced itself again after its byebye", d->DeviceUdn);
  } else if (!*seen && strcmp(sw.udn, d->DeviceUdn) == 0) {
    *seen = 1;
    Say("%s also heard of by %s", d->DeviceUdn, how);
  }
  pthread_mutex_unlock(&sw.mutex);
}

static struct timespec After(long milliseconds);

/* A byebye counts once no announcement of the same light followed it for
 * this long: some stacks say byebye just before their first alive, to clear
 * what control points remember of an earlier run. */
static const long kByebyeGraceMs = 2000;

static void OnByebye(const DiscoveryRecord *d) {
  pthread_mutex_lock(&sw.mutex);
  if (sw.found && !sw.gone && !sw.byebye && strcmp(sw.udn, d->DeviceUdn) == 0) {
    sw.byebye = 1;
    sw.byebyeUntil = After(kByebyeGraceMs);
    Say("%s said byebye", d->DeviceUdn);
    pthread_cond_broadcast(&sw.changed);
  }
  pthread_mutex_unlock(&sw.mutex);
}

static void OnEventReceived(const EventRecord *e) {
  const char *status = FirstText(e->PropertySet, "Status");
  pthread_mutex_lock(&sw.mutex);
  if (e->Seq != sw.lastSeq + 1) sw.outOfOrder = 1;
  sw.lastSeq = e->Seq;
  ++sw.events;
  Say("event %d (SEQ %d): Status=%s%s", sw.events, e->Seq, status != NULL ? status : "(none)",
      sw.outOfOrder ? " (out of order)" : "");
  pthread_cond_broadcast(&sw.changed);
  pthread_mutex_unlock(&sw.mutex);
}

static int OnEvent(int eventType, void *event, void *cookie) {
  (void)cookie;
  switch (eventType) {
    case UPNP_EV_SEARCH_RESULT:
      OnDiscovery((const DiscoveryRecord *)event, 1);
      break;
    case UPNP_EV_ADVERTISEMENT_ALIVE:
      OnDiscovery((const DiscoveryRecord *)event, 0);
      break;
    case UPNP_EV_ADVERTISEMENT_BYEBYE:
      OnByebye((const DiscoveryRecord *)event);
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
    case UPNP_EV_SUBSCRIPTION_EXPIRED:
      Say("subscription %s expired", ((const EventSubscribeRecord *)event)->Sid);
      break;
    default:
      break;
  }
  return 0;
}

/* Stops the run on SIGINT or SIGTERM (both blocked in every thread). */
static void *SignalThread(void *arg) {
  sigset_t *signals = (sigset_t *)arg;
  int number = 0;
  if (sigwait(signals, &number) == 0) {
    pthread_mutex_lock(&sw.mutex);
    sw.stopping = 1;
    Say("signal %d: stopping", number);
    pthread_cond_broadcast(&sw.changed);
    pthread_mutex_unlock(&sw.mutex);
  }
  return NULL;
}

static struct timespec deadline;
static int hasDeadline = 0;

/* Waits (sw.mutex held) for a change until the absolute time until, or
 * the run's deadline when that comes first; 0 once the time is up. */
static int Earlier(const struct timespec *a, const struct timespec *b) {
  return a->tv_sec < b->tv_sec || (a->tv_sec == b->tv_sec && a->tv_nsec < b->tv_nsec);
}

static int WaitChange(const struct timespec *until) {
  const struct timespec *limit = until;
  if (hasDeadline && (limit == NULL || Earlier(&deadline, limit))) limit = &deadline;
  /* Wake when a byebye's grace is over, to take it into account. */
  if (sw.byebye && (limit == NULL || Earlier(&sw.byebyeUntil, limit))) {
    /* Woken or not, the caller's own time is not up yet. */
    pthread_cond_timedwait(&sw.changed, &sw.mutex, &sw.byebyeUntil);
    return 1;
  }
  if (limit == NULL) {
    pthread_cond_wait(&sw.changed, &sw.mutex);
    return 1;
  }
  return pthread_cond_timedwait(&sw.changed, &sw.mutex, limit) != ETIMEDOUT;
}

static struct timespec After(long milliseconds) {
  struct timespec t;
  clock_gettime(CLOCK_REALTIME, &t);
  t.tv_sec += milliseconds / 1000;
  t.tv_nsec += (milliseconds % 1000) * 1000000L;
  if (t.tv_nsec >= 1000000000L) {
    t.tv_sec += 1;
    t.tv_nsec -= 1000000000L;
  }
  return t;
}

static int TimedOut(void) {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  return hasDeadline && (now.tv_sec > deadline.tv_sec ||
                         (now.tv_sec == deadline.tv_sec && now.tv_nsec >= deadline.tv_nsec));
}

/* True when the run should end now (mutex held): a byebye counts once its
 * grace has passed without the light announcing itself again. */
static int Interrupted(void) {
  if (sw.byebye && !sw.gone) {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    if (!Earlier(&now, &sw.byebyeUntil)) {
      sw.gone = 1;
      Say("%s did not come back: it is gone", sw.udn);
    }
  }
  return sw.stopping || sw.gone || TimedOut();
}

/* Sleeps up to milliseconds; 0 when the run is interrupted. */
static int Pause(long milliseconds) {
  const struct timespec until = After(milliseconds);
  pthread_mutex_lock(&sw.mutex);
  while (!Interrupted() && WaitChange(&until)) {
  }
  const int go_on = !Interrupted();
  pthread_mutex_unlock(&sw.mutex);
  return go_on;
}

/* Downloads the description at location and finds the SwitchPower service
 * of the device udn. */
static int Describe(const char *location, const char *udn, struct Service *service) {
  YDOM_Document *doc = NULL;
  int ret = UpnpDownloadXmlDoc(location, &doc);
  if (ret != UPNP_E_SUCCESS) {
    Say("downloading %s failed: %d %s", location, ret, UpnpGetErrorMessage(ret));
    return ret;
  }
  ret = FindSwitchPower(doc, location, udn, service);
  ydomDocument_free(doc);
  if (ret == UPNP_E_INVALID_SERVICE) Say("%s describes no %s", location, kServiceType);
  if (ret == UPNP_E_INVALID_DESC) Say("the service has no controlURL or eventSubURL");
  if (ret != UPNP_E_SUCCESS && ret != UPNP_E_INVALID_SERVICE && ret != UPNP_E_INVALID_DESC)
    Say("resolving the service URLs failed: %d", ret);
  return ret;
}

/* GetStatus; *status receives 0 or 1. */
static int GetStatus(UpnpHandle handle, const struct Service *service, int *status) {
  YDOM_Document *action = UpnpMakeAction("GetStatus", kServiceType, 0, NULL);
  YDOM_Document *response = NULL;
  int ret = UpnpSendAction(handle, service->controlUrl, kServiceType, NULL, action, &response);
  if (ret == UPNP_E_SUCCESS) {
    const char *value = FirstText(response, "ResultStatus");
    if (value == NULL) {
      ret = UPNP_E_BAD_RESPONSE;
    } else {
      *status = IsOn(value);
    }
  }
  ydomDocument_free(response);
  ydomDocument_free(action);
  if (ret != UPNP_E_SUCCESS) Say("GetStatus failed: %d %s", ret, UpnpGetErrorMessage(ret));
  return ret;
}

static int SetTarget(UpnpHandle handle, const struct Service *service, int value) {
  YDOM_Document *action =
      UpnpMakeAction("SetTarget", kServiceType, 1, "newTargetValue", value ? "1" : "0");
  YDOM_Document *response = NULL;
  const int ret =
      UpnpSendAction(handle, service->controlUrl, kServiceType, NULL, action, &response);
  ydomDocument_free(response);
  ydomDocument_free(action);
  if (ret != UPNP_E_SUCCESS) Say("SetTarget failed: %d %s", ret, UpnpGetErrorMessage(ret));
  return ret;
}

static int QueryStatus(UpnpHandle handle, const struct Service *service) {
  DOMString value = NULL;
  const int ret = UpnpGetServiceVarStatus(handle, service->controlUrl, "Status", &value);
  if (ret == UPNP_E_SUCCESS) {
    Say("query: Status=%s", value);
  } else {
    Say("query of Status failed: %d %s", ret, UpnpGetErrorMessage(ret));
  }
  ydomFreeDOMString(value);
  return ret;
}

static void Usage(const char *program) {
  fprintf(stderr,
          "usage: %s [--ip ADDR] [--port N] [--udn UDN] [--toggles N] [--interval MS]\n"
          "          [--exit-after-events N] [--subscription-timeout S] [--timeout S]\n",
          program);
}

static int Follow(UpnpHandle handle, const struct Service *service, int toggles, long interval,
                  int exitAfterEvents, int subscriptionTimeout);

/* Finds a light, switches it and follows its events; 0 when all went well. */
static int Run(UpnpHandle handle, int toggles, long interval, int exitAfterEvents,
               int subscriptionTimeout) {
  /* Discovery: a search now and again every 10 s; advertisements all along. */
  pthread_mutex_lock(&sw.mutex);
  while (!sw.found && !Interrupted()) {
    pthread_mutex_unlock(&sw.mutex);
    const int ret = UpnpSearchAsync(handle, 5, kServiceType, NULL);
    if (ret != UPNP_E_SUCCESS) Say("search failed: %d %s", ret, UpnpGetErrorMessage(ret));
    const struct timespec again = After(10000);
    pthread_mutex_lock(&sw.mutex);
    while (!sw.found && !Interrupted() && WaitChange(&again)) {
    }
  }
  char location[UPNP_LINE_SIZE], udn[UPNP_LINE_SIZE];
  snprintf(location, sizeof location, "%s", sw.location);
  snprintf(udn, sizeof udn, "%s", sw.udn);
  const int found = sw.found;
  pthread_mutex_unlock(&sw.mutex);
  if (!found) {
    Say("no light found");
    return 1;
  }

  struct Service service = {NULL, NULL};
  int failed = Describe(location, udn, &service) != UPNP_E_SUCCESS;
  if (!failed)
    failed = Follow(handle, &service, toggles, interval, exitAfterEvents, subscriptionTimeout);
  free(service.controlUrl);
  free(service.eventUrl);
  return failed;
}

/* Subscribes to the light's service, switches it and follows its events;
 * 0 when all went well. */
static int Follow(UpnpHandle handle, const struct Service *service, int toggles, long interval,
                  int exitAfterEvents, int subscriptionTimeout) {
  Say("control URL %s", service->controlUrl);
  Say("event URL %s", service->eventUrl);

  int failed = 0;
  Upnp_SID sid;
  int timeout = subscriptionTimeout;
  int ret = UpnpSubscribe(handle, service->eventUrl, &timeout, sid);
  if (ret != UPNP_E_SUCCESS) {
    Say("subscription failed: %d %s", ret, UpnpGetErrorMessage(ret));
    return 1;
  }
  Say("subscribed as %s for %d s", sid, timeout);

  int status = 0;
  if (GetStatus(handle, service, &status) == UPNP_E_SUCCESS) {
    Say("GetStatus: the light is %s", status ? "on" : "off");
  } else {
    failed = 1;
  }
  /* Devices need not answer variable queries (and some answer them in a
   * form of their own): a failure is reported and the run goes on. */
  QueryStatus(handle, service);

  for (int i = 0; i < toggles && !failed && Pause(interval); ++i) {
    status = !status;
    if (SetTarget(handle, service, status) != UPNP_E_SUCCESS) {
      failed = 1;
      break;
    }
    int now = -1;
    if (GetStatus(handle, service, &now) != UPNP_E_SUCCESS) {
      failed = 1;
      break;
    }
    Say("SetTarget(%d) done; GetStatus says the light is %s", status, now ? "on" : "off");
  }

  if (!failed) {
    timeout = subscriptionTimeout;
    ret = UpnpRenewSubscription(handle, &timeout, sid);
    if (ret == UPNP_E_SUCCESS) {
      Say("renewed %s for %d s", sid, timeout);
    } else {
      Say("renewal failed: %d %s", ret, UpnpGetErrorMessage(ret));
      failed = 1;
    }
  }

  /* Events until the number asked for, or until interrupted. */
  pthread_mutex_lock(&sw.mutex);
  while (!failed && !Interrupted() && (exitAfterEvents <= 0 || sw.events < exitAfterEvents))
    WaitChange(NULL);
  if (exitAfterEvents > 0 && sw.events < exitAfterEvents) {
    Say("%d of %d events received", sw.events, exitAfterEvents);
    if (!sw.stopping) failed = 1;
  }
  const int gone = sw.gone;
  pthread_mutex_unlock(&sw.mutex);

  if (!gone) {
    ret = UpnpUnSubscribe(handle, sid);
    if (ret == UPNP_E_SUCCESS) {
      Say("unsubscribed %s", sid);
    } else {
      Say("unsubscription failed: %d %s", ret, UpnpGetErrorMessage(ret));
      failed = 1;
    }
  }
  return failed;
}

int main(int argc, char **argv) {
  const char *ip = "127.0.0.1";
  int port = 0;
  int toggles = 2;
  long interval = 1000;
  int exitAfterEvents = 0;
  int subscriptionTimeout = 1800;
  long runTimeout = 0;
  for (int i = 1; i < argc; ++i) {
    const int hasValue = i + 1 < argc;
    if (strcmp(argv[i], "--ip") == 0 && hasValue) {
      ip = argv[++i];
    } else if (strcmp(argv[i], "--port") == 0 && hasValue) {
      port = atoi(argv[++i]);
    } else if (strcmp(argv[i], "--udn") == 0 && hasValue) {
      wantedUdn = argv[++i];
    } else if (strcmp(argv[i], "--toggles") == 0 && hasValue) {
      toggles = atoi(argv[++i]);
    } else if (strcmp(argv[i], "--interval") == 0 && hasValue) {
      interval = atol(argv[++i]);
    } else if (strcmp(argv[i], "--exit-after-events") == 0 && hasValue) {
      exitAfterEvents = atoi(argv[++i]);
    } else if (strcmp(argv[i], "--subscription-timeout") == 0 && hasValue) {
      subscriptionTimeout = atoi(argv[++i]);
    } else if (strcmp(argv[i], "--timeout") == 0 && hasValue) {
      runTimeout = atol(argv[++i]);
    } else {
      Usage(argv[0]);
      return 2;
    }
  }
  if (port < 0 || port > 65535 || toggles < 0 || interval < 0 || runTimeout < 0 ||
      (subscriptionTimeout < 1 && subscriptionTimeout != -1)) {
    Usage(argv[0]);
    return 2;
  }
  if (runTimeout > 0) {
    deadline = After(runTimeout * 1000);
    hasDeadline = 1;
  }

  /* Every library thread inherits this mask, so the signals reach only the
   * signal thread. */
  static sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, NULL);
  pthread_t signalThread;
  if (pthread_create(&signalThread, NULL, SignalThread, &stopSignals) != 0) {
    fprintf(stderr, "light-switch: no signal thread\n");
    return 1;
  }
  pthread_detach(signalThread);

  int ret = UpnpInit(ip, (unsigned short)port);
  if (ret != UPNP_E_SUCCESS) {
    fprintf(stderr, "light-switch: UpnpInit failed: %d %s\n", ret, UpnpGetErrorMessage(ret));
    return 1;
  }
  Say("control point on %s:%u", UpnpGetServerIpAddress(), UpnpGetServerPort());
  UpnpHandle handle = -1;
  ret = UpnpRegisterClient(OnEvent, NULL, &handle);
  if (ret != UPNP_E_SUCCESS) {
    fprintf(stderr, "light-switch: UpnpRegisterClient failed: %d %s\n", ret,
            UpnpGetErrorMessage(ret));
    UpnpFinish();
    return 1;
  }

  int failed = Run(handle, toggles, interval, exitAfterEvents, subscriptionTimeout);
  pthread_mutex_lock(&sw.mutex);
  if (TimedOut() && !sw.stopping) {
    Say("timed out");
    failed = 1;
  }
  pthread_mutex_unlock(&sw.mutex);

  UpnpUnRegisterClient(handle);
  UpnpFinish();
  Say(failed ? "stopped: something failed" : "stopped");
  return failed ? 1 : 0;
}

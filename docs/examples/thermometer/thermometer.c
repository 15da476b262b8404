/*
 * thermometer.c - the program of docs/device-guide.md: a UPnP root device
 * with one temperature sensor service, built on the Korvane library.
 *
 * The device publishes its description from a buffer (the library points
 * its URLBase at this host and serves it at /description.xml) and serves
 * the service description TemperatureSensor1.xml from its web directory.
 * A sampler thread of its own reads the (simulated) sensor and sends a
 * CurrentTemperature event whenever the value changes.  The service answers
 * GetTemperature, GetAlarmThreshold and SetAlarmThreshold, and
 * QueryStateVariable for its three variables; Alarm is evented and goes on
 * while the temperature is at or above the threshold.  It runs until SIGINT
 * or SIGTERM, then stops in the order the guide explains.
 *
 * Usage: thermometer [--ip ADDR] [--port N] [--web DIR] [--udn UDN]
 *                    [--interval MS]
 *   --ip ADDR      local IPv4 address to serve on (default 127.0.0.1)
 *   --port N       HTTP port to ask for (default 0: 49152 or the next free)
 *   --web DIR      directory holding TemperatureSensor1.xml
 *   --udn UDN      the device's UDN ("uuid:" and letters, digits, '-')
 *   --interval MS  time between two readings (default 2000)
 * Every line it prints starts with "thermometer: ".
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

#include "upnp.h"

#ifndef THERMOMETER_WEB_DIR
#define THERMOMETER_WEB_DIR "web"
#endif

static const char kServiceType[] = "urn:example-com:service:TemperatureSensor:1";
static const char kServiceId[] = "urn:example-com:serviceId:TemperatureSensor1";

/* Temperatures are in hundredths of a degree Celsius, the range the SCPD
 * gives for CurrentTemperature and AlarmThreshold. */
enum { kLowest = -4000, kHighest = 12500 };

/* The device description, with %s for the UDN.  It has no URLBase: the
 * library adds one naming its own web server when it publishes the text. */
static const char kDescriptionTemplate[] =
    "<?xml version=\"1.0\"?>\n"
    "<root xmlns=\"urn:schemas-upnp-org:device-1-0\">\n"
    "  <specVersion><major>1</major><minor>0</minor></specVersion>\n"
    "  <device>\n"
    "    <deviceType>urn:example-com:device:Thermometer:1</deviceType>\n"
    "    <friendlyName>Guide Thermometer</friendlyName>\n"
    "    <manufacturer>Example</manufacturer>\n"
    "    <modelName>Thermometer</modelName>\n"
    "    <UDN>%s</UDN>\n"
    "    <serviceList>\n"
    "      <service>\n"
    "        <serviceType>urn:example-com:service:TemperatureSensor:1</serviceType>\n"
    "        <serviceId>urn:example-com:serviceId:TemperatureSensor1</serviceId>\n"
    "        <SCPDURL>/TemperatureSensor1.xml</SCPDURL>\n"
    "        <controlURL>/control/TemperatureSensor1</controlURL>\n"
    "        <eventSubURL>/event/TemperatureSensor1</eventSubURL>\n"
    "      </service>\n"
    "    </serviceList>\n"
    "  </device>\n"
    "</root>\n";

/* The sensor.  Callbacks run on several library threads at once and the
 * sampler on a thread of its own, so every field is used under mutex. */
static struct {
  pthread_mutex_t mutex;
  pthread_cond_t wake;  /* tells the sampler to stop; made in main */
  int stopping;
  int temperature;      /* the last reading */
  int step;             /* what the simulated reading changes by */
  int threshold;        /* Alarm is on at or above this */
  int alarm;            /* 0 or 1 */
  UpnpHandle handle;
  char udn[64];
} sensor = {.mutex = PTHREAD_MUTEX_INITIALIZER, .temperature = 2100, .step = 25,
             .threshold = kHighest, .handle = -1};

static void Say(const char *format, ...) __attribute__((format(printf, 1, 2)));

static void Say(const char *format, ...) {
  va_list args;
  va_start(args, format);
  flockfile(stdout);
  fputs("thermometer: ", stdout);
  vfprintf(stdout, format, args);
  fputc('\n', stdout);
  fflush(stdout);
  funlockfile(stdout);
  va_end(args);
}

/* The text of the first element named name in doc, or null. */
static const char *ArgumentValue(YDOM_Document *doc, const char *name) {
  YDOM_NodeList *list = ydomDocument_getElementsByTagName(doc, name);
  const char *value = NULL;
  if (list != NULL) {
    value = ydomNode_getNodeValue(ydomNode_getFirstChild(ydomNodeList_item(list, 0)));
    ydomNodeList_free(list);
  }
  return value;
}

/* Reads a whole decimal integer; 1 on success. */
static int ParseInteger(const char *text, int *value) {
  if (text == NULL || *text == '\0') return 0;
  char *end = NULL;
  errno = 0;
  const long n = strtol(text, &end, 10);
  if (errno != 0 || *end != '\0' || n < -2147483647L || n > 2147483647L) return 0;
  *value = (int)n;
  return 1;
}

/* Recomputes Alarm from the temperature and the threshold; 1 when it
 * changed.  Called with sensor.mutex held. */
static int UpdateAlarmLocked(void) {
  const int alarm = sensor.temperature >= sensor.threshold;
  if (alarm == sensor.alarm) return 0;
  sensor.alarm = alarm;
  return 1;
}

/* Sends the evented variables that changed to every subscriber.  Called
 * with sensor.mutex held, so that events are queued in the order the state
 * changed: UpnpNotify only queues the event, it never waits for the
 * network, and the library holds none of its locks while it calls us, so
 * holding ours here cannot deadlock. */
static void NotifyLocked(int temperatureChanged, int alarmChanged) {
  const char *names[2];
  const char *values[2];
  char temperature[16];
  int count = 0;
  if (temperatureChanged) {
    snprintf(temperature, sizeof temperature, "%d", sensor.temperature);
    names[count] = "CurrentTemperature";
    values[count++] = temperature;
  }
  if (alarmChanged) {
    names[count] = "Alarm";
    values[count++] = sensor.alarm ? "1" : "0";
  }
  if (count == 0) return;
  const int ret = UpnpNotify(sensor.handle, sensor.udn, kServiceId, names, values, count);
  if (ret != UPNP_E_SUCCESS) Say("UpnpNotify failed: %d %s", ret, UpnpGetErrorMessage(ret));
}

/* Refuses the action with a UPnP error code and its description.  The
 * library sends the code only with a description: without one the control
 * point gets 501 "Action Failed". */
static void Refuse(ActionRequestRecord *request, int code, const char *description) {
  request->ErrCode = code;
  snprintf(request->ErrorDescription, sizeof request->ErrorDescription, "%s", description);
}

static void OnAction(ActionRequestRecord *request) {
  const char *action = request->RequestedAction;
  char text[16];
  Say("action %s", action);
  if (strcmp(request->ServiceIdentifier, kServiceId) != 0) {
    Refuse(request, 401, "Invalid Action");
  } else if (strcmp(action, "GetTemperature") == 0) {
    pthread_mutex_lock(&sensor.mutex);
    snprintf(text, sizeof text, "%d", sensor.temperature);
    pthread_mutex_unlock(&sensor.mutex);
    /* A null result (no memory) makes the library answer 501 itself. */
    request->ActionResult =
        UpnpMakeActionResponse("GetTemperature", kServiceType, 1, "Temperature", text);
  } else if (strcmp(action, "GetAlarmThreshold") == 0) {
    pthread_mutex_lock(&sensor.mutex);
    snprintf(text, sizeof text, "%d", sensor.threshold);
    pthread_mutex_unlock(&sensor.mutex);
    request->ActionResult =
        UpnpMakeActionResponse("GetAlarmThreshold", kServiceType, 1, "Threshold", text);
  } else if (strcmp(action, "SetAlarmThreshold") == 0) {
    int threshold = 0;
    if (!ParseInteger(ArgumentValue(request->ActionRequest, "NewThreshold"), &threshold)) {
      Refuse(request, 402, "Invalid Args");
    } else if (threshold < kLowest || threshold > kHighest) {
      Refuse(request, 601, "Argument Value Out of Range");
    } else {
      pthread_mutex_lock(&sensor.mutex);
      sensor.threshold = threshold;
      NotifyLocked(0, UpdateAlarmLocked());
      Say("threshold %d, alarm %s", threshold, sensor.alarm ? "on" : "off");
      pthread_mutex_unlock(&sensor.mutex);
      request->ActionResult = UpnpMakeActionResponse("SetAlarmThreshold", kServiceType, 0, NULL);
    }
  } else {
    Refuse(request, 401, "Invalid Action");
  }
}

static void OnQuery(StateVarRequestRecord *request) {
  const char *name = request->StateVarName;
  char text[16] = "";
  Say("query %s", name);
  pthread_mutex_lock(&sensor.mutex);
  if (strcmp(name, "CurrentTemperature") == 0) {
    snprintf(text, sizeof text, "%d", sensor.temperature);
  } else if (strcmp(name, "AlarmThreshold") == 0) {
    snprintf(text, sizeof text, "%d", sensor.threshold);
  } else if (strcmp(name, "Alarm") == 0) {
    snprintf(text, sizeof text, "%d", sensor.alarm);
  }
  pthread_mutex_unlock(&sensor.mutex);
  /* The value is ours to allocate and the library's to free.  Left null,
   * the query is answered with fault 404 "Invalid Var". */
  if (text[0] != '\0' && strcmp(request->ServiceIdentifier, kServiceId) == 0)
    request->CurrentVal = ydomCloneDOMString(text);
}

/* A new subscriber.  It gets no event at all until it is accepted: the
 * library has already answered its SUBSCRIBE with 200 and a SID, and an
 * unaccepted subscription stays silent until it expires. */
static void OnSubscription(SubscriptionRequestRecord *request) {
  const char *names[] = {"CurrentTemperature", "Alarm"};
  const char *values[2];
  char temperature[16];
  pthread_mutex_lock(&sensor.mutex);
  snprintf(temperature, sizeof temperature, "%d", sensor.temperature);
  values[0] = temperature;
  values[1] = sensor.alarm ? "1" : "0";
  /* Under our lock, so that no event of the sampler can carry older values
   * than this initial event. */
  const int ret = UpnpAcceptSubscription(sensor.handle, request->UDN, request->ServiceId, names,
                                         values, 2, request->Sid);
  pthread_mutex_unlock(&sensor.mutex);
  Say("subscription %s accepted: %d", request->Sid, ret);
}

static int OnEvent(int eventType, void *event, void *cookie) {
  (void)cookie;
  switch (eventType) {
    case UPNP_EV_ACTION_REQUEST:
      OnAction((ActionRequestRecord *)event);
      break;
    case UPNP_EV_VAR_REQUEST:
      OnQuery((StateVarRequestRecord *)event);
      break;
    case UPNP_EV_SUBSCRIPTION_REQUEST:
      OnSubscription((SubscriptionRequestRecord *)event);
      break;
    default:
      break;
  }
  return 0;
}

/* Adds milliseconds to a time of CLOCK_MONOTONIC. */
static struct timespec Later(struct timespec t, long milliseconds) {
  t.tv_sec += milliseconds / 1000;
  t.tv_nsec += (milliseconds % 1000) * 1000000L;
  if (t.tv_nsec >= 1000000000L) {
    t.tv_sec += 1;
    t.tv_nsec -= 1000000000L;
  }
  return t;
}

/* The sampler: reads the sensor every interval and sends an event when the
 * reading changed.  The reading is simulated: a slow swing between 18 and 24
 * degrees.  This thread is the application's own, so main stops it before
 * UpnpFinish. */
static void *Sampler(void *arg) {
  const long interval = *(const long *)arg;
  struct timespec next;
  clock_gettime(CLOCK_MONOTONIC, &next);
  pthread_mutex_lock(&sensor.mutex);
  while (!sensor.stopping) {
    next = Later(next, interval);
    while (!sensor.stopping && pthread_cond_timedwait(&sensor.wake, &sensor.mutex, &next) == 0) {
    }
    if (sensor.stopping) break;
    const int reading = sensor.temperature + sensor.step;
    if (reading <= 1800 || reading >= 2400) sensor.step = -sensor.step;
    const int changed = reading != sensor.temperature;
    sensor.temperature = reading;
    NotifyLocked(changed, UpdateAlarmLocked());
  }
  pthread_mutex_unlock(&sensor.mutex);
  return NULL;
}

/* A UDN goes into the description as it is, so only "uuid:" followed by
 * letters, digits and '-' is taken. */
static int ValidUdn(const char *udn) {
  if (strncmp(udn, "uuid:", 5) != 0 || udn[5] == '\0' || strlen(udn) >= sizeof sensor.udn)
    return 0;
  for (const char *p = udn + 5; *p != '\0'; ++p) {
    if (!((*p >= '0' && *p <= '9') || (*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') ||
          *p == '-'))
      return 0;
  }
  return 1;
}

static void Usage(const char *program) {
  fprintf(stderr,
          "usage: %s [--ip ADDR] [--port N] [--web DIR] [--udn UDN] [--interval MS]\n",
          program);
}

int main(int argc, char **argv) {
  const char *ip = "127.0.0.1";
  const char *web = THERMOMETER_WEB_DIR;
  const char *udn = "uuid:9b1f3c52-7e44-4d0a-8c6e-74686d6f6d31";
  int port = 0;
  long interval = 2000;
  for (int i = 1; i < argc; ++i) {
    const int hasValue = i + 1 < argc;
    if (strcmp(argv[i], "--ip") == 0 && hasValue) {
      ip = argv[++i];
    } else if (strcmp(argv[i], "--port") == 0 && hasValue) {
      port = atoi(argv[++i]);
    } else if (strcmp(argv[i], "--web") == 0 && hasValue) {
      web = argv[++i];
    } else if (strcmp(argv[i], "--udn") == 0 && hasValue) {
      udn = argv[++i];
    } else if (strcmp(argv[i], "--interval") == 0 && hasValue) {
      interval = atol(argv[++i]);
    } else {
      Usage(argv[0]);
      return 2;
    }
  }
  if (port < 0 || port > 65535 || interval < 1 || !ValidUdn(udn)) {
    Usage(argv[0]);
    return 2;
  }
  snprintf(sensor.udn, sizeof sensor.udn, "%s", udn);
  UpdateAlarmLocked(); /* no other thread exists yet */

  /* Every thread inherits the signal mask of the thread that creates it,
   * the library's included: blocked here, before any thread exists, the
   * stop signals reach only the sigwait at the end of main. */
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, NULL);

  /* The sampler waits on CLOCK_MONOTONIC, which a clock change leaves
   * alone. */
  pthread_condattr_t monotonic;
  pthread_condattr_init(&monotonic);
  pthread_condattr_setclock(&monotonic, CLOCK_MONOTONIC);
  pthread_cond_init(&sensor.wake, &monotonic);
  pthread_condattr_destroy(&monotonic);

  int ret = UpnpInit(ip, (unsigned short)port);
  if (ret != UPNP_E_SUCCESS) {
    Say("UpnpInit failed: %d %s", ret, UpnpGetErrorMessage(ret));
    return 1;
  }
  Say("serving on %s:%u", UpnpGetServerIpAddress(), UpnpGetServerPort());

  ret = UpnpSetWebServerRootDir(web);
  if (ret != UPNP_E_SUCCESS) {
    Say("UpnpSetWebServerRootDir failed: %d %s", ret, UpnpGetErrorMessage(ret));
    UpnpFinish();
    return 1;
  }

  char description[sizeof kDescriptionTemplate + 64];
  snprintf(description, sizeof description, kDescriptionTemplate, sensor.udn);
  /* The library writes the handle before any callback can run. */
  ret = UpnpRegisterRootDevice2(DESC_TYPE_BUFFER, description, 0, 1, OnEvent, NULL,
                                &sensor.handle);
  if (ret != UPNP_E_SUCCESS) {
    Say("UpnpRegisterRootDevice2 failed: %d %s", ret, UpnpGetErrorMessage(ret));
    UpnpFinish();
    return 1;
  }
  Say("registered %s, description at http://%s:%u/description.xml", sensor.udn,
      UpnpGetServerIpAddress(), UpnpGetServerPort());

  /* Anyone on the LAN may subscribe, and by default a service keeps any
   * number of subscribers, each for as long as it asks (infinite
   * included): bound both. */
  UpnpSetMaxSubscriptions(sensor.handle, 16);
  UpnpSetMaxSubscriptionTimeOut(sensor.handle, 1800);

  ret = UpnpSendAdvertisement(sensor.handle, 1800);
  if (ret != UPNP_E_SUCCESS) {
    Say("UpnpSendAdvertisement failed: %d %s", ret, UpnpGetErrorMessage(ret));
    UpnpUnRegisterRootDevice(sensor.handle);
    UpnpFinish();
    return 1;
  }

  pthread_t sampler;
  if (pthread_create(&sampler, NULL, Sampler, &interval) != 0) {
    Say("no sampler thread");
    UpnpUnRegisterRootDevice(sensor.handle);
    UpnpFinish();
    return 1;
  }
  Say("ready");

  int signalNumber = 0;
  sigwait(&stopSignals, &signalNumber);
  Say("signal %d: stopping", signalNumber);

  /* 1. Our own thread first: once it is joined, nothing calls the library
   *    any more except the library's own threads. */
  pthread_mutex_lock(&sensor.mutex);
  sensor.stopping = 1;
  pthread_cond_broadcast(&sensor.wake);
  pthread_mutex_unlock(&sensor.mutex);
  pthread_join(sampler, NULL);

  /* 2. The device: byebye on the network, its subscriptions dropped. */
  ret = UpnpUnRegisterRootDevice(sensor.handle);
  Say("unregistered: %d", ret);

  /* 3. The library: returns once every callback has returned.  Only then
   *    may what the callbacks use (sensor.mutex) go. */
  UpnpFinish();
  pthread_cond_destroy(&sensor.wake);
  Say("stopped");
  return 0;
}

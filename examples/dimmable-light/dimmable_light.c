/*
 * dimmable_light.c - a UPnP DimmableLight:1 root device with two services,
 * SwitchPower:1 and Dimming:1, built on the Korvane library in plain C.
 *
 * What it shows:
 *   - a device description made in memory with a UDN of its own (random,
 *     or --udn), so the program knows its UDN without reading any document;
 *     the service descriptions are files of the web directory;
 *   - actions dispatched by a table of (service, action, handler), getters
 *     and state variable queries answered from a table of variables;
 *   - a ui1 argument checked against its range 0-100: 402 Invalid Args when
 *     it is missing or not an unsigned number, 600 Argument Value Invalid
 *     when a ui1 cannot hold it, 601 Argument Value Out of Range above 100;
 *   - an evented variable changed from an application thread: a fader moves
 *     LoadLevelStatus towards LoadLevelTarget (towards 0 while the power is
 *     off) in steps of 10, one event per step;
 *   - events in the order of the changes: every change and its UpnpNotify,
 *     and every accepted subscription with its initial event, happen under
 *     one mutex (UpnpNotify and UpnpAcceptSubscription only queue);
 *   - the shutdown: the fader thread is stopped and joined before the
 *     device is unregistered and UpnpFinish runs.
 * It prints a line for each request and event, and runs until SIGINT or
 * SIGTERM.
 *
 * Usage: dimmable_light [--ip ADDR] [--port N] [--web DIR] [--udn UDN]
 *                       [--max-age S] [--step-ms MS]
 *   --ip ADDR     local IPv4 address to serve on (default 127.0.0.1)
 *   --port N      HTTP port to ask for (default 0: 49152 or the first free above)
 *   --web DIR     directory holding SwitchPower1.xml and Dimming1.xml
 *   --udn UDN     the device's UDN (default: a random uuid:...)
 *   --max-age S   advertisement lifetime in seconds (default 100)
 *   --step-ms MS  time between two fader steps (default 50)
 */
#define _POSIX_C_SOURCE 200809L

#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <time.h>

#include <upnp.h>

#ifndef DIMMABLE_LIGHT_WEB_DIR
#define DIMMABLE_LIGHT_WEB_DIR "web"
#endif

static const char kPowerType[] = "urn:schemas-upnp-org:service:SwitchPower:1";
static const char kPowerId[] = "urn:upnp-org:serviceId:SwitchPower";
static const char kDimmingType[] = "urn:schemas-upnp-org:service:Dimming:1";
static const char kDimmingId[] = "urn:upnp-org:serviceId:Dimming";

static const char kDescription[] =
    "<?xml version=\"1.0\"?>\n"
    "<root xmlns=\"urn:schemas-upnp-org:device-1-0\">\n"
    "  <specVersion><major>1</major><minor>0</minor></specVersion>\n"
    "  <device>\n"
    "    <deviceType>urn:schemas-upnp-org:device:DimmableLight:1</deviceType>\n"
    "    <friendlyName>Korvane Dimmable Light</friendlyName>\n"
    "    <manufacturer>Korvane</manufacturer>\n"
    "    <modelName>Korvane Dimmable Light</modelName>\n"
    "    <UDN>%s</UDN>\n"
    "    <serviceList>\n"
    "      <service>\n"
    "        <serviceType>urn:schemas-upnp-org:service:SwitchPower:1</serviceType>\n"
    "        <serviceId>urn:upnp-org:serviceId:SwitchPower</serviceId>\n"
    "        <SCPDURL>/SwitchPower1.xml</SCPDURL>\n"
    "        <controlURL>/upnp/control/SwitchPower1</controlURL>\n"
    "        <eventSubURL>/upnp/event/SwitchPower1</eventSubURL>\n"
    "      </service>\n"
    "      <service>\n"
    "        <serviceType>urn:schemas-upnp-org:service:Dimming:1</serviceType>\n"
    "        <serviceId>urn:upnp-org:serviceId:Dimming</serviceId>\n"
    "        <SCPDURL>/Dimming1.xml</SCPDURL>\n"
    "        <controlURL>/upnp/control/Dimming1</controlURL>\n"
    "        <eventSubURL>/upnp/event/Dimming1</eventSubURL>\n"
    "      </service>\n"
    "    </serviceList>\n"
    "  </device>\n"
    "</root>\n";

/* The light.  Callbacks run on several library threads at once and the
 * fader on its own: every field is used under mutex. */
static struct {
  pthread_mutex_t mutex;
  pthread_cond_t wake; /* the fader's: a goal changed, or stopping */
  int target;          /* SwitchPower Target: what was asked for */
  int status;          /* SwitchPower Status: what the light is (evented) */
  int levelTarget;     /* Dimming LoadLevelTarget, 0-100 */
  int levelStatus;     /* Dimming LoadLevelStatus, 0-100 (evented) */
  int stopping;
  UpnpHandle handle;
  char udn[UPNP_NAME_SIZE];
} light = {PTHREAD_MUTEX_INITIALIZER, PTHREAD_COND_INITIALIZER, 0, 0, 100, 0, 0, -1, ""};

static int stepMs = 50;

static void Say(const char *format, ...) __attribute__((format(printf, 1, 2)));

static void Say(const char *format, ...) {
  va_list args;
  va_start(args, format);
  flockfile(stdout);
  fputs("dimmable-light: ", stdout);
  vfprintf(stdout, format, args);
  fputc('\n', stdout);
  fflush(stdout);
  funlockfile(stdout);
  va_end(args);
}

/* A random (version 4) UUID as "uuid:xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx". */
static int MakeUdn(char *udn, size_t size) {
  unsigned char b[16];
  FILE *random = fopen("/dev/urandom", "rb");
  const int ok = random != NULL && fread(b, 1, sizeof b, random) == sizeof b;
  if (random != NULL) fclose(random);
  if (!ok) return 0;
  b[6] = (unsigned char)((b[6] & 0x0F) | 0x40);
  b[8] = (unsigned char)((b[8] & 0x3F) | 0x80);
  snprintf(udn, size, "uuid:%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x",
           b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13],
           b[14], b[15]);
  return 1;
}

/* The text of the argument name of a request, or null when it is absent. */
static const char *Argument(ActionRequestRecord *request, const char *name) {
  YDOM_NodeList *list = ydomDocument_getElementsByTagName(request->ActionRequest, name);
  const char *value = NULL;
  if (list != NULL) {
    YDOM_Node *text = ydomNode_getFirstChild(ydomNodeList_item(list, 0));
    value = text != NULL ? ydomNode_getNodeValue(text) : "";
    ydomNodeList_free(list);
  }
  return value;
}

/* Reads a ui1 argument with the range min..max: 0 with *value set, or the
 * UPnP error code to answer. */
static int ReadUi1(const char *text, int min, int max, int *value) {
  if (text == NULL || *text == '\0') return 402;
  const char *digits = (*text == '+' || *text == '-') ? text + 1 : text;
  if (*digits == '\0' || strspn(digits, "0123456789") != strlen(digits)) return 402;
  errno = 0;
  const long v = strtol(text, NULL, 10);
  if (errno != 0 || v < 0 || v > 255) return 600; /* a ui1 cannot hold it */
  if (v < min || v > max) return 601;
  *value = (int)v;
  return 0;
}

/* The number of arguments (element children of the action element) in an
 * action request: a request with more or fewer than the action takes is
 * refused with 402 Invalid Args. */
static int ArgumentCount(YDOM_Document *doc) {
  int count = 0;
  YDOM_Node *action = doc != NULL ? ydomNode_getFirstChild(&doc->n) : NULL;
  while (action != NULL && ydomNode_getNodeType(action) != YDOM_ELEMENT_NODE)
    action = ydomNode_getNextSibling(action);
  for (YDOM_Node *n = action != NULL ? ydomNode_getFirstChild(action) : NULL; n != NULL;
       n = ydomNode_getNextSibling(n))
    if (ydomNode_getNodeType(n) == YDOM_ELEMENT_NODE) ++count;
  return count;
}

/* Reads a boolean argument: 0 with *value set, or 402. */
static int ReadBoolean(const char *text, int *value) {
  static const char *const kTrue[] = {"1", "true", "yes"};
  static const char *const kFalse[] = {"0", "false", "no"};
  for (size_t i = 0; text != NULL && i < 3; ++i) {
    if (strcasecmp(text, kTrue[i]) == 0 || strcasecmp(text, kFalse[i]) == 0) {
      *value = strcasecmp(text, kTrue[i]) == 0;
      return 0;
    }
  }
  return 402;
}

/* Sends one variable of a service to its subscribers; called under mutex,
 * so that events leave in the order of the changes. */
static void Notify(const char *serviceId, const char *name, int value) {
  char text[16];
  snprintf(text, sizeof text, "%d", value);
  const char *names[] = {name};
  const char *values[] = {text};
  const int ret = UpnpNotify(light.handle, light.udn, serviceId, names, values, 1);
  Say("event %s=%s: %d", name, text, ret);
}

static int SetTarget(ActionRequestRecord *request) {
  int on;
  const int fault = ReadBoolean(Argument(request, "newTargetValue"), &on);
  if (fault != 0) return fault;
  pthread_mutex_lock(&light.mutex);
  light.target = on;
  if (light.status != on) {
    light.status = on; /* the power follows at once; the level fades */
    Notify(kPowerId, "Status", on);
    pthread_cond_signal(&light.wake);
  }
  pthread_mutex_unlock(&light.mutex);
  Say("SetTarget %d", on);
  return 0;
}

static int SetLoadLevelTarget(ActionRequestRecord *request) {
  int level;
  const int fault = ReadUi1(Argument(request, "newLoadlevelTarget"), 0, 100, &level);
  if (fault != 0) return fault;
  pthread_mutex_lock(&light.mutex);
  light.levelTarget = level;
  pthread_cond_signal(&light.wake);
  pthread_mutex_unlock(&light.mutex);
  Say("SetLoadLevelTarget %d", level);
  return 0;
}

/* Every action: the setters have handlers; the getters answer the variable
 * of their out argument. */
static const struct {
  const char *serviceId;
  const char *action;
  int (*handler)(ActionRequestRecord *request); /* null: a getter */
  const char *out;
  int *variable;
} kActions[] = {
    {kPowerId, "SetTarget", SetTarget, NULL, NULL},
    {kPowerId, "GetTarget", NULL, "RetTargetValue", &light.target},
    {kPowerId, "GetStatus", NULL, "ResultStatus", &light.status},
    {kDimmingId, "SetLoadLevelTarget", SetLoadLevelTarget, NULL, NULL},
    {kDimmingId, "GetLoadLevelTarget", NULL, "retLoadlevelTarget", &light.levelTarget},
    {kDimmingId, "GetLoadLevelStatus", NULL, "retLoadlevelStatus", &light.levelStatus},
};

/* Every state variable, for queries and initial events. */
static const struct {
  const char *serviceId;
  const char *name;
  int *value;
  int evented;
} kVariables[] = {
    {kPowerId, "Target", &light.target, 0},
    {kPowerId, "Status", &light.status, 1},
    {kDimmingId, "LoadLevelTarget", &light.levelTarget, 0},
    {kDimmingId, "LoadLevelStatus", &light.levelStatus, 1},
};

#define COUNT(array) (sizeof(array) / sizeof((array)[0]))

static const char *Describe(int code) {
  switch (code) {
    case 401:
      return "Invalid Action";
    case 402:
      return "Invalid Args";
    case 600:
      return "Argument Value Invalid";
    case 601:
      return "Argument Value Out of Range";
    default:
      return "Action Failed";
  }
}

static void HandleAction(ActionRequestRecord *request) {
  const char *serviceType =
      strcmp(request->ServiceIdentifier, kPowerId) == 0 ? kPowerType : kDimmingType;
  int fault = 401;
  for (size_t i = 0; i < COUNT(kActions); ++i) {
    if (strcmp(kActions[i].serviceId, request->ServiceIdentifier) != 0 ||
        strcmp(kActions[i].action, request->RequestedAction) != 0)
      continue;
    if (ArgumentCount(request->ActionRequest) != (kActions[i].handler != NULL ? 1 : 0)) {
      fault = 402; /* a setter takes one argument, a getter none */
    } else if (kActions[i].handler != NULL) {
      fault = kActions[i].handler(request);
      if (fault == 0)
        request->ActionResult =
            UpnpMakeActionResponse(request->RequestedAction, serviceType, 0, NULL);
    } else {
      char text[16];
      pthread_mutex_lock(&light.mutex);
      snprintf(text, sizeof text, "%d", *kActions[i].variable);
      pthread_mutex_unlock(&light.mutex);
      request->ActionResult =
          UpnpMakeActionResponse(request->RequestedAction, serviceType, 1, kActions[i].out, text);
      fault = 0;
    }
    if (fault == 0 && request->ActionResult == NULL) fault = 501;
    break;
  }
  if (fault != 0) {
    request->ErrCode = fault;
    snprintf(request->ErrorDescription, sizeof request->ErrorDescription, "%s", Describe(fault));
  }
  Say("action %s of %s: %d", request->RequestedAction, request->ServiceIdentifier, fault);
}

static void HandleQuery(StateVarRequestRecord *request) {
  for (size_t i = 0; i < COUNT(kVariables); ++i) {
    if (strcmp(kVariables[i].serviceId, request->ServiceIdentifier) == 0 &&
        strcmp(kVariables[i].name, request->StateVarName) == 0) {
      char text[16];
      pthread_mutex_lock(&light.mutex);
      snprintf(text, sizeof text, "%d", *kVariables[i].value);
      pthread_mutex_unlock(&light.mutex);
      request->CurrentVal = ydomCloneDOMString(text);
      Say("query %s: %s", request->StateVarName, text);
      return;
    }
  }
  request->ErrCode = 404;
  snprintf(request->ErrorDescription, sizeof request->ErrorDescription, "Invalid Var");
}

/* Accepts with the evented variables of the service (each service has one).
 * Under mutex: no change can fall between this initial event and the next
 * event. */
static void HandleSubscription(SubscriptionRequestRecord *request) {
  pthread_mutex_lock(&light.mutex);
  for (size_t i = 0; i < COUNT(kVariables); ++i) {
    if (!kVariables[i].evented || strcmp(kVariables[i].serviceId, request->ServiceId) != 0)
      continue;
    char text[16];
    snprintf(text, sizeof text, "%d", *kVariables[i].value);
    const char *names[] = {kVariables[i].name};
    const char *values[] = {text};
    const int ret = UpnpAcceptSubscription(light.handle, request->UDN, request->ServiceId, names,
                                           values, 1, request->Sid);
    Say("subscription %s to %s accepted with %s=%s: %d", request->Sid, request->ServiceId, names[0],
        text, ret);
  }
  pthread_mutex_unlock(&light.mutex);
}

static int OnEvent(int eventType, void *event, void *cookie) {
  (void)cookie;
  if (eventType == UPNP_EV_ACTION_REQUEST) HandleAction(event);
  if (eventType == UPNP_EV_VAR_REQUEST) HandleQuery(event);
  if (eventType == UPNP_EV_SUBSCRIPTION_REQUEST) HandleSubscription(event);
  return 0;
}

/* The application thread: moves LoadLevelStatus towards its goal, one step
 * and one event at a time, until stopping. */
static void *Fader(void *unused) {
  (void)unused;
  const struct timespec pause = {stepMs / 1000, (long)(stepMs % 1000) * 1000000L};
  pthread_mutex_lock(&light.mutex);
  while (!light.stopping) {
    const int goal = light.status ? light.levelTarget : 0;
    if (light.levelStatus == goal) {
      pthread_cond_wait(&light.wake, &light.mutex);
      continue;
    }
    const int step = goal > light.levelStatus ? 10 : -10;
    light.levelStatus += step;
    if ((step > 0 && light.levelStatus > goal) || (step < 0 && light.levelStatus < goal))
      light.levelStatus = goal;
    Notify(kDimmingId, "LoadLevelStatus", light.levelStatus);
    pthread_mutex_unlock(&light.mutex);
    nanosleep(&pause, NULL); /* never asleep with the mutex held */
    pthread_mutex_lock(&light.mutex);
  }
  pthread_mutex_unlock(&light.mutex);
  return NULL;
}

static int Usage(const char *program) {
  fprintf(stderr,
          "usage: %s [--ip ADDR] [--port N] [--web DIR] [--udn UDN] [--max-age S] "
          "[--step-ms MS]\n",
          program);
  return 2;
}

int main(int argc, char **argv) {
  const char *ip = "127.0.0.1";
  const char *web = DIMMABLE_LIGHT_WEB_DIR;
  const char *udn = NULL;
  int port = 0;
  int maxAge = 100;
  for (int i = 1; i < argc; i += 2) {
    if (i + 1 >= argc) return Usage(argv[0]);
    if (strcmp(argv[i], "--ip") == 0)
      ip = argv[i + 1];
    else if (strcmp(argv[i], "--port") == 0)
      port = atoi(argv[i + 1]);
    else if (strcmp(argv[i], "--web") == 0)
      web = argv[i + 1];
    else if (strcmp(argv[i], "--udn") == 0)
      udn = argv[i + 1];
    else if (strcmp(argv[i], "--max-age") == 0)
      maxAge = atoi(argv[i + 1]);
    else if (strcmp(argv[i], "--step-ms") == 0)
      stepMs = atoi(argv[i + 1]);
    else
      return Usage(argv[0]);
  }
  if (port < 0 || port > 65535 || stepMs < 0) return Usage(argv[0]);
  if (udn != NULL) {
    snprintf(light.udn, sizeof light.udn, "%s", udn);
  } else if (!MakeUdn(light.udn, sizeof light.udn)) {
    fprintf(stderr, "dimmable-light: no random bytes for a UDN\n");
    return 1;
  }
  char description[sizeof kDescription + UPNP_NAME_SIZE];
  snprintf(description, sizeof description, kDescription, light.udn);

  /* Every thread started from here on inherits this mask, so the signals
   * reach only the sigwait below. */
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, NULL);

  int ret = UpnpInit(ip, (unsigned short)port);
  if (ret != UPNP_E_SUCCESS) {
    fprintf(stderr, "dimmable-light: UpnpInit: %s\n", UpnpGetErrorMessage(ret));
    return 1;
  }
  /* Registered under mutex: a subscription that comes at once finds the
   * handle set. */
  pthread_mutex_lock(&light.mutex);
  ret = UpnpSetWebServerRootDir(web);
  if (ret == UPNP_E_SUCCESS)
    ret = UpnpRegisterRootDevice2(DESC_TYPE_BUFFER, description, strlen(description), 1, OnEvent,
                                  NULL, &light.handle);
  pthread_mutex_unlock(&light.mutex);
  if (ret != UPNP_E_SUCCESS) {
    fprintf(stderr, "dimmable-light: registration: %s\n", UpnpGetErrorMessage(ret));
    UpnpFinish();
    return 1;
  }
  pthread_t fader;
  if (pthread_create(&fader, NULL, Fader, NULL) != 0) {
    fprintf(stderr, "dimmable-light: no fader thread\n");
    UpnpFinish();
    return 1;
  }
  ret = UpnpSendAdvertisement(light.handle, maxAge);
  if (ret == UPNP_E_SUCCESS) {
    Say("%s ready http://%s:%u/description.xml", light.udn, UpnpGetServerIpAddress(),
        UpnpGetServerPort());
    int signalNumber = 0;
    sigwait(&stopSignals, &signalNumber);
    Say("signal %d: stopping", signalNumber);
  } else {
    fprintf(stderr, "dimmable-light: advertisement: %s\n", UpnpGetErrorMessage(ret));
  }

  /* The fader calls the library: it ends before the library does. */
  pthread_mutex_lock(&light.mutex);
  light.stopping = 1;
  pthread_cond_signal(&light.wake);
  pthread_mutex_unlock(&light.mutex);
  pthread_join(fader, NULL);
  UpnpUnRegisterRootDevice(light.handle);
  UpnpFinish();
  Say("stopped");
  return ret == UPNP_E_SUCCESS ? 0 : 1;
}

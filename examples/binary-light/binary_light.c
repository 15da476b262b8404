/*
 * binary_light.c - a UPnP BinaryLight:1 root device with one SwitchPower:1
 * service, built on the Korvane library.
 *
 * The light publishes its description file (made to point at this host by
 * the library) and serves the service description from its web directory.
 * It answers SetTarget, GetTarget and GetStatus, and QueryStateVariable for
 * Target and Status; it accepts every subscription with the current Status
 * and sends a Status event to all subscribers whenever the light changes.
 * It prints every request it handles and runs until SIGINT or SIGTERM.
 *
 * Usage: binary_light [--ip ADDR] [--port N] [--web DIR] [--max-age S]
 *   --ip ADDR    local IPv4 address to serve on (default 127.0.0.1)
 *   --port N     HTTP port to ask for (default 0: the library's choice, 49152 up)
 *   --web DIR    directory holding description.xml and SwitchPower1.xml
 *   --max-age S  advertisement lifetime in seconds (default 100)
 */
#define _POSIX_C_SOURCE 200809L

#include <arpa/inet.h>
#include <pthread.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "upnp.h"
#include "ydom.h"

#ifndef BINARY_LIGHT_WEB_DIR
#define BINARY_LIGHT_WEB_DIR "web"
#endif

static const char kServiceType[] = "urn:schemas-upnp-org:service:SwitchPower:1";
static const char kServiceId[] = "urn:upnp-org:serviceId:SwitchPower";

/* The light.  Callbacks run on several library threads at once, so every
 * field is read and written under mutex. */
static struct {
  pthread_mutex_t mutex;
  int target; /* 0 off, 1 on: what the control point asked for */
  int status; /* 0 off, 1 on: what the light is */
  UpnpHandle handle;
  char udn[UPNP_NAME_SIZE];
} light = {PTHREAD_MUTEX_INITIALIZER, 0, 0, -1, ""};

static void Say(const char *format, ...) __attribute__((format(printf, 1, 2)));

static void Say(const char *format, ...) {
  va_list args;
  va_start(args, format);
  fputs("binary-light: ", stdout);
  vfprintf(stdout, format, args);
  fputc('\n', stdout);
  fflush(stdout);
  va_end(args);
}

static const char *PeerText(const struct sockaddr_storage *address, char *text, size_t size) {
  if (address->ss_family == AF_INET) {
    inet_ntop(AF_INET, &((const struct sockaddr_in *)address)->sin_addr, text, (socklen_t)size);
  } else {
    snprintf(text, size, "(unknown)");
  }
  return text;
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

/* Parses a UPnP boolean ("0", "1", "false", "true", "no", "yes"). */
static int ParseBoolean(const char *text, int *value) {
  static const char *const kTrue[] = {"1", "true", "yes"};
  static const char *const kFalse[] = {"0", "false", "no"};
  if (text == NULL) return 0;
  for (size_t i = 0; i < 3; ++i) {
    if (strcasecmp(text, kTrue[i]) == 0) {
      *value = 1;
      return 1;
    }
    if (strcasecmp(text, kFalse[i]) == 0) {
      *value = 0;
      return 1;
    }
  }
  return 0;
}

static void SetError(ActionRequestRecord *request, int code, const char *description) {
  request->ErrCode = code;
  snprintf(request->ErrorDescription, sizeof request->ErrorDescription, "%s", description);
}

static int HandleAction(ActionRequestRecord *request) {
  char peer[INET6_ADDRSTRLEN];
  const char *action = request->RequestedAction;
  Say("action %s from %s", action, PeerText(&request->ControlPointAddress, peer, sizeof peer));
  if (strcmp(request->ServiceIdentifier, kServiceId) != 0) {
    SetError(request, 401, "Invalid Action");
    return 0;
  }
  if (strcmp(action, "SetTarget") == 0) {
    const char *text = ArgumentValue(request->ActionRequest, "newTargetValue");
    int value = 0;
    if (ArgumentCount(request->ActionRequest) != 1 || !ParseBoolean(text, &value)) {
      Say("SetTarget refused: newTargetValue %s", text != NULL ? text : "(missing)");
      SetError(request, 402, "Invalid Args");
      return 0;
    }
    pthread_mutex_lock(&light.mutex);
    const int changed = light.status != value;
    light.target = value;
    light.status = value; /* the bulb follows at once */
    pthread_mutex_unlock(&light.mutex);
    Say("SetTarget newTargetValue=%d: the light is %s", value, value ? "on" : "off");
    request->ActionResult = UpnpMakeActionResponse("SetTarget", kServiceType, 0, NULL);
    if (changed) {
      const char *names[] = {"Status"};
      const char *values[] = {value ? "1" : "0"};
      const int ret = UpnpNotify(light.handle, light.udn, kServiceId, names, values, 1);
      Say("event Status=%s sent: %d", values[0], ret);
    }
  } else if (strcmp(action, "GetTarget") == 0 || strcmp(action, "GetStatus") == 0) {
    const int isTarget = strcmp(action, "GetTarget") == 0;
    if (ArgumentCount(request->ActionRequest) != 0) {
      Say("%s refused: it takes no arguments", action);
      SetError(request, 402, "Invalid Args");
      return 0;
    }
    pthread_mutex_lock(&light.mutex);
    const int value = isTarget ? light.target : light.status;
    pthread_mutex_unlock(&light.mutex);
    const char *name = isTarget ? "RetTargetValue" : "ResultStatus";
    if (UpnpAddToActionResponse(&request->ActionResult, action, kServiceType, name,
                                value ? "1" : "0") != UPNP_E_SUCCESS) {
      SetError(request, 501, "Action Failed");
      return 0;
    }
    Say("%s answered %s=%d", action, name, value);
  } else {
    SetError(request, 401, "Invalid Action");
  }
  return 0;
}

static int HandleQuery(StateVarRequestRecord *request) {
  char peer[INET6_ADDRSTRLEN];
  Say("query %s from %s", request->StateVarName,
      PeerText(&request->ControlPointAddress, peer, sizeof peer));
  int value;
  pthread_mutex_lock(&light.mutex);
  if (strcmp(request->StateVarName, "Status") == 0) {
    value = light.status;
  } else if (strcmp(request->StateVarName, "Target") == 0) {
    value = light.target;
  } else {
    value = -1;
  }
  pthread_mutex_unlock(&light.mutex);
  if (value < 0 || strcmp(request->ServiceIdentifier, kServiceId) != 0) {
    request->ErrCode = 404;
    snprintf(request->ErrorDescription, sizeof request->ErrorDescription, "Invalid Var");
    return 0;
  }
  request->CurrentVal = ydomCloneDOMString(value ? "1" : "0");
  return 0;
}

static int HandleSubscription(SubscriptionRequestRecord *request) {
  Say("subscription %s to %s", request->Sid, request->ServiceId);
  pthread_mutex_lock(&light.mutex);
  const char *values[] = {light.status ? "1" : "0"};
  pthread_mutex_unlock(&light.mutex);
  const char *names[] = {"Status"};
  const int ret = UpnpAcceptSubscription(light.handle, request->UDN, request->ServiceId, names,
                                         values, 1, request->Sid);
  Say("subscription %s accepted with Status=%s: %d", request->Sid, values[0], ret);
  return 0;
}

static int OnEvent(int eventType, void *event, void *cookie) {
  (void)cookie;
  switch (eventType) {
    case UPNP_EV_ACTION_REQUEST:
      return HandleAction((ActionRequestRecord *)event);
    case UPNP_EV_VAR_REQUEST:
      return HandleQuery((StateVarRequestRecord *)event);
    case UPNP_EV_SUBSCRIPTION_REQUEST:
      return HandleSubscription((SubscriptionRequestRecord *)event);
    default:
      return 0;
  }
}

/* Reads the UDN from the registered description file. */
static void LoadUdn(const char *descriptionFile) {
  YDOM_Document *doc = ydomLoadDocument(descriptionFile);
  const char *udn = doc != NULL ? ArgumentValue(doc, "UDN") : NULL;
  snprintf(light.udn, sizeof light.udn, "%s", udn != NULL ? udn : "");
  ydomDocument_free(doc);
}

static void Usage(const char *program) {
  fprintf(stderr, "usage: %s [--ip ADDR] [--port N] [--web DIR] [--max-age SECONDS]\n", program);
}

int main(int argc, char **argv) {
  const char *ip = "127.0.0.1";
  const char *web = BINARY_LIGHT_WEB_DIR;
  int port = 0;
  int maxAge = 100;
  for (int i = 1; i < argc; ++i) {
    const int hasValue = i + 1 < argc;
    if (strcmp(argv[i], "--ip") == 0 && hasValue) {
      ip = argv[++i];
    } else if (strcmp(argv[i], "--port") == 0 && hasValue) {
      port = atoi(argv[++i]);
    } else if (strcmp(argv[i], "--web") == 0 && hasValue) {
      web = argv[++i];
    } else if (strcmp(argv[i], "--max-age") == 0 && hasValue) {
      maxAge = atoi(argv[++i]);
    } else {
      Usage(argv[0]);
      return 2;
    }
  }
  if (port < 0 || port > 65535) {
    Usage(argv[0]);
    return 2;
  }

  /* Every library thread inherits this mask, so the signals reach only the
   * sigwait below. */
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, NULL);

  int ret = UpnpInit(ip, (unsigned short)port);
  if (ret != UPNP_E_SUCCESS) {
    fprintf(stderr, "binary-light: UpnpInit failed: %d %s\n", ret, UpnpGetErrorMessage(ret));
    return 1;
  }
  Say("serving on %s:%u", UpnpGetServerIpAddress(), UpnpGetServerPort());

  char description[4096];
  snprintf(description, sizeof description, "%s/description.xml", web);
  LoadUdn(description);
  ret = UpnpSetWebServerRootDir(web);
  if (ret == UPNP_E_SUCCESS) {
    ret = UpnpRegisterRootDevice2(DESC_TYPE_FILE, description, 0, 1, OnEvent, NULL, &light.handle);
  }
  if (ret != UPNP_E_SUCCESS) {
    fprintf(stderr, "binary-light: registration of %s failed: %d %s\n", description, ret,
            UpnpGetErrorMessage(ret));
    UpnpFinish();
    return 1;
  }
  Say("registered %s as handle %d, description at http://%s:%u/description.xml", light.udn,
      light.handle, UpnpGetServerIpAddress(), UpnpGetServerPort());
  ret = UpnpSendAdvertisement(light.handle, maxAge);
  if (ret != UPNP_E_SUCCESS) {
    fprintf(stderr, "binary-light: advertisement failed: %d %s\n", ret, UpnpGetErrorMessage(ret));
    UpnpFinish();
    return 1;
  }
  Say("advertising with max-age %d; ready", maxAge);

  int signalNumber = 0;
  sigwait(&stopSignals, &signalNumber);
  Say("signal %d: stopping", signalNumber);
  UpnpUnRegisterRootDevice(light.handle);
  UpnpFinish();
  Say("stopped");
  return 0;
}

/*
 * switch_power.h - what the sample control points (examples/light-switch
 * and the control point guide's light_probe) share: reading a light's
 * description and finding its SwitchPower:1 service, on upnp.h and ydom.h
 * only.
 *
 * Everything here is static: a program includes it once, in the file that
 * uses it.  The texts returned point into the document and live as long as
 * it does.
 */
#ifndef KORVANE_EXAMPLES_SWITCH_POWER_H
#define KORVANE_EXAMPLES_SWITCH_POWER_H

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "upnp.h"
#include "ydom.h"

static const char kServiceType[] = "urn:schemas-upnp-org:service:SwitchPower:1";

/* The text of the first element named name in doc, or null. */
static const char *FirstText(YDOM_Document *doc, const char *name) {
  YDOM_NodeList *list = ydomDocument_getElementsByTagName(doc, name);
  const char *value = NULL;
  if (list != NULL) {
    value = ydomNode_getNodeValue(ydomNode_getFirstChild(ydomNodeList_item(list, 0)));
    ydomNodeList_free(list);
  }
  return value;
}

/* The text of the child element named name of element, or null. */
static const char *ChildText(YDOM_Node *element, const char *name) {
  for (YDOM_Node *n = ydomNode_getFirstChild(element); n != NULL; n = ydomNode_getNextSibling(n)) {
    const char *nodeName = ydomNode_getNodeName(n);
    if (ydomNode_getNodeType(n) == YDOM_ELEMENT_NODE && nodeName != NULL &&
        strcmp(nodeName, name) == 0)
      return ydomNode_getNodeValue(ydomNode_getFirstChild(n));
  }
  return NULL;
}

/* "1" and "true" are on; anything else is off. */
static int IsOn(const char *value) {
  return value != NULL && (strcmp(value, "1") == 0 || strcmp(value, "true") == 0);
}

/* The service's URLs, resolved against the description's base; malloc'ed
 * by UpnpResolveURL2, freed by the caller with free(). */
struct Service {
  char *controlUrl;
  char *eventUrl;
};

/* Finds, in the description doc fetched from location, the SwitchPower
 * service of the device udn (null: of the first device that has one) and
 * resolves its URLs into *service.  UPNP_E_SUCCESS; UPNP_E_INVALID_SERVICE
 * when there is no such service, UPNP_E_INVALID_DESC when it lacks a URL,
 * or the failure of UpnpResolveURL2. */
static int FindSwitchPower(YDOM_Document *doc, const char *location, const char *udn,
                           struct Service *service) {
  /* Relative URLs are relative to URLBase when there is one, else to the
   * description's own URL. */
  const char *urlBase = FirstText(doc, "URLBase");
  const char *base = urlBase != NULL && urlBase[0] != '\0' ? urlBase : location;
  int ret = UPNP_E_INVALID_SERVICE;
  YDOM_NodeList *services = ydomDocument_getElementsByTagName(doc, "service");
  for (uint32_t i = 0; i < ydomNodeList_length(services); ++i) {
    YDOM_Node *s = ydomNodeList_item(services, i);
    const char *type = ChildText(s, "serviceType");
    if (type == NULL || strcmp(type, kServiceType) != 0) continue;
    /* service -> serviceList -> device */
    YDOM_Node *device = ydomNode_getParentNode(ydomNode_getParentNode(s));
    const char *deviceUdn = ChildText(device, "UDN");
    if (udn != NULL && (deviceUdn == NULL || strcmp(deviceUdn, udn) != 0)) continue;
    const char *control = ChildText(s, "controlURL");
    const char *event = ChildText(s, "eventSubURL");
    if (control == NULL || event == NULL) {
      ret = UPNP_E_INVALID_DESC;
      break;
    }
    ret = UpnpResolveURL2(base, control, &service->controlUrl);
    if (ret == UPNP_E_SUCCESS) ret = UpnpResolveURL2(base, event, &service->eventUrl);
    break;
  }
  ydomNodeList_free(services);
  return ret;
}

#endif /* KORVANE_EXAMPLES_SWITCH_POWER_H */

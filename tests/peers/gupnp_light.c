/*
 * gupnp_light.c - a BinaryLight:1 root device with one SwitchPower:1 service
 * made with GUPnP 1.6, the peer device of the control point tests.
 *
 * It answers SetTarget, GetTarget and GetStatus, answers query-variable for
 * Target and Status (so its initial events carry values and
 * QueryStateVariable works), and sends a Status event whenever the light
 * changes.  The description is written from DIR/description.xml into a
 * temporary directory with the UDN and friendly name asked for; the SCPD and
 * every other file are served from DIR.
 *
 * Standard output, one line each (flushed at once):
 *   "ready <description URL>"    once the device is announced and knows its
 *                                evented variables
 *   "action <name> <argument>"   for each action ("-" without argument)
 *   "query <variable>"           for each query-variable
 *   "status <0|1> <cause>"       whenever Status changes (cause: SetTarget,
 *                                toggle, set)
 *   "toggled <0|1>", "set <0|1>" the answer to each command of that name
 *   "burst <N> <0|1>"            the answer to "burst N", with the final value
 *   "byebye" and "stopped"       on SIGTERM or SIGINT, or a "quit" line
 * Standard input, one command a line:
 *   "toggle"       turns the light over without an action (sends an event)
 *   "set 0|1"      sets it without an action (an event when it changed)
 *   "burst N"      turns the light over N times in a row (N events, unpaced)
 *   "quit"         stops as SIGTERM does
 * End of input changes nothing.
 *
 * Usage: gupnp_light [--interface IFACE] [--port N] [--dir DIR] [--udn UDN]
 *                    [--name NAME] [--max-age S]
 *
 * GUPnP grants every subscription 300 seconds, whatever was asked for.
 */
#include <errno.h>
#include <glib-unix.h>
#include <libgupnp/gupnp.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#ifndef GUPNP_LIGHT_DIR
#define GUPNP_LIGHT_DIR "light"
#endif

#define SERVICE_TYPE "urn:schemas-upnp-org:service:SwitchPower:1"

/* Milliseconds between two SSDP messages of the light. */
enum { kMessageDelay = 20 };

static struct {
  GMainLoop *loop;
  GUPnPRootDevice *device;
  GUPnPService *service;
  gboolean target;
  gboolean status;
  gboolean stopping;
} light;

static void ChangeStatus(gboolean value, const char *cause) {
  light.target = value;
  if (light.status == value) return;
  light.status = value;
  printf("status %d %s\n", value ? 1 : 0, cause);
  gupnp_service_notify(light.service, "Status", G_TYPE_BOOLEAN, value, NULL);
}

static void OnSetTarget(GUPnPService *service, GUPnPServiceAction *action, gpointer data) {
  (void)service;
  (void)data;
  gboolean value = FALSE;
  gupnp_service_action_get(action, "newTargetValue", G_TYPE_BOOLEAN, &value, NULL);
  printf("action SetTarget %d\n", value ? 1 : 0);
  gupnp_service_action_return_success(action);
  ChangeStatus(value, "SetTarget");
}

static void OnGetTarget(GUPnPService *service, GUPnPServiceAction *action, gpointer data) {
  (void)service;
  (void)data;
  printf("action GetTarget -\n");
  gupnp_service_action_set(action, "RetTargetValue", G_TYPE_BOOLEAN, light.target, NULL);
  gupnp_service_action_return_success(action);
}

static void OnGetStatus(GUPnPService *service, GUPnPServiceAction *action, gpointer data) {
  (void)service;
  (void)data;
  printf("action GetStatus -\n");
  gupnp_service_action_set(action, "ResultStatus", G_TYPE_BOOLEAN, light.status, NULL);
  gupnp_service_action_return_success(action);
}

static void OnQuery(GUPnPService *service, const char *variable, GValue *value, gpointer data) {
  (void)service;
  (void)data;
  printf("query %s\n", variable);
  /* Any other name is left unanswered: GUPnP then refuses the query. */
  if (strcmp(variable, "Target") != 0 && strcmp(variable, "Status") != 0) return;
  g_value_init(value, G_TYPE_BOOLEAN);
  g_value_set_boolean(value, strcmp(variable, "Target") == 0 ? light.target : light.status);
}

static void OnIntrospected(GObject *source, GAsyncResult *result, gpointer data) {
  (void)data;
  GError *error = NULL;
  GUPnPServiceIntrospection *introspection =
      gupnp_service_info_introspect_finish(GUPNP_SERVICE_INFO(source), result, &error);
  if (introspection == NULL) {
    fprintf(stderr, "gupnp_light: no introspection of the service: %s\n",
            error != NULL ? error->message : "?");
    g_clear_error(&error);
    g_main_loop_quit(light.loop);
    return;
  }
  g_object_unref(introspection);
  printf("ready %s\n", gupnp_device_info_get_location(GUPNP_DEVICE_INFO(light.device)));
}

static gboolean Quit(gpointer data) {
  (void)data;
  g_main_loop_quit(light.loop);
  return G_SOURCE_REMOVE;
}

/* Withdraws the device (GSSDP sends the byebyes from its queue) and leaves
 * the loop a little later, once they are out. */
static gboolean Stop(gpointer data) {
  (void)data;
  if (!light.stopping) {
    light.stopping = TRUE;
    printf("byebye\n");
    gupnp_root_device_set_available(light.device, FALSE);
    /* Long enough for every queued message: 3 bursts of 4 alives and the 4
     * byebyes. */
    g_timeout_add(50 * kMessageDelay, Quit, NULL);
  }
  return G_SOURCE_CONTINUE;
}

static gboolean OnInput(GIOChannel *channel, GIOCondition condition, gpointer data) {
  (void)condition;
  (void)data;
  char *line = NULL;
  gsize length = 0;
  const GIOStatus status = g_io_channel_read_line(channel, &line, &length, NULL, NULL);
  if (status == G_IO_STATUS_EOF || status == G_IO_STATUS_ERROR) return G_SOURCE_REMOVE;
  if (line == NULL) return G_SOURCE_CONTINUE;
  g_strstrip(line);
  if (strcmp(line, "toggle") == 0) {
    ChangeStatus(!light.status, "toggle");
    printf("toggled %d\n", light.status ? 1 : 0);
  } else if (strcmp(line, "set 0") == 0 || strcmp(line, "set 1") == 0) {
    ChangeStatus(line[4] == '1', "set");
    printf("set %d\n", light.status ? 1 : 0);
  } else if (strncmp(line, "burst ", 6) == 0) {
    const long n = strtol(line + 6, NULL, 10);
    for (long i = 0; i < n; ++i) ChangeStatus(!light.status, "burst");
    printf("burst %ld %d\n", n, light.status ? 1 : 0);
  } else if (strcmp(line, "quit") == 0) {
    Stop(NULL);
  } else if (line[0] != '\0') {
    printf("unknown command %s\n", line);
  }
  g_free(line);
  return G_SOURCE_CONTINUE;
}

static void SetChildText(xmlNode *parent, const char *name, const char *text) {
  for (xmlNode *n = parent->children; n != NULL; n = n->next) {
    if (n->type == XML_ELEMENT_NODE && xmlStrcmp(n->name, (const xmlChar *)name) == 0) {
      xmlNodeSetContent(n, NULL);
      xmlNodeAddContent(n, (const xmlChar *)text);
      return;
    }
  }
  fprintf(stderr, "gupnp_light: the description has no %s\n", name);
}

/* Writes dir/description.xml, with the UDN and friendly name replaced when
 * given, to tmp/description.xml.  FALSE on failure. */
static gboolean WriteDescription(const char *dir, const char *tmp, const char *udn,
                                 const char *name) {
  char *source = g_build_filename(dir, "description.xml", NULL);
  char *target = g_build_filename(tmp, "description.xml", NULL);
  xmlDoc *doc = xmlReadFile(source, NULL, XML_PARSE_NONET);
  gboolean ok = FALSE;
  xmlNode *root = doc != NULL ? xmlDocGetRootElement(doc) : NULL;
  xmlNode *device = NULL;
  for (xmlNode *n = root != NULL ? root->children : NULL; n != NULL; n = n->next) {
    if (n->type == XML_ELEMENT_NODE && xmlStrcmp(n->name, (const xmlChar *)"device") == 0)
      device = n;
  }
  if (device == NULL) {
    fprintf(stderr, "gupnp_light: %s has no device element\n", source);
  } else {
    if (udn != NULL) SetChildText(device, "UDN", udn);
    if (name != NULL) SetChildText(device, "friendlyName", name);
    ok = xmlSaveFile(target, doc) > 0;
    if (!ok) fprintf(stderr, "gupnp_light: cannot write %s\n", target);
  }
  if (doc != NULL) xmlFreeDoc(doc);
  g_free(source);
  g_free(target);
  return ok;
}

/* A GUPnP context on iface.  With port 0 GUPnP picks a port itself and now
 * and then picks one in use (a connection's TIME_WAIT): then try again. */
static GUPnPContext *NewContext(const char *iface, guint16 port, GError **error) {
  GUPnPContext *context = NULL;
  for (int attempt = 0; context == NULL && attempt < 10; ++attempt) {
    g_clear_error(error);
    context = gupnp_context_new_full(iface, NULL, port, GSSDP_UDA_VERSION_1_0, error);
    if (port != 0) break;
  }
  return context;
}

static void Usage(const char *program) {
  fprintf(stderr,
          "usage: %s [--interface IFACE] [--port N] [--dir DIR] [--udn UDN] [--name NAME]\n"
          "          [--max-age SECONDS]\n",
          program);
}

int main(int argc, char **argv) {
  const char *iface = "lo";
  const char *dir = GUPNP_LIGHT_DIR;
  const char *udn = NULL;
  const char *name = NULL;
  long port = 0;
  long maxAge = -1;
  for (int i = 1; i < argc; ++i) {
    const int hasValue = i + 1 < argc;
    if (strcmp(argv[i], "--interface") == 0 && hasValue) {
      iface = argv[++i];
    } else if (strcmp(argv[i], "--port") == 0 && hasValue) {
      port = strtol(argv[++i], NULL, 10);
    } else if (strcmp(argv[i], "--dir") == 0 && hasValue) {
      dir = argv[++i];
    } else if (strcmp(argv[i], "--udn") == 0 && hasValue) {
      udn = argv[++i];
    } else if (strcmp(argv[i], "--name") == 0 && hasValue) {
      name = argv[++i];
    } else if (strcmp(argv[i], "--max-age") == 0 && hasValue) {
      maxAge = strtol(argv[++i], NULL, 10);
    } else {
      Usage(argv[0]);
      return 2;
    }
  }
  if (port < 0 || port > 65535) {
    Usage(argv[0]);
    return 2;
  }
  setvbuf(stdout, NULL, _IOLBF, 0);

  char tmp[] = "/tmp/gupnp-light-XXXXXX";
  if (mkdtemp(tmp) == NULL) {
    fprintf(stderr, "gupnp_light: mkdtemp: %s\n", strerror(errno));
    return 1;
  }
  char *descriptionPath = g_build_filename(tmp, "description.xml", NULL);
  int status = 1;
  GError *error = NULL;
  GUPnPContext *context = NULL;
  if (!WriteDescription(dir, tmp, udn, name)) goto out;

  context = NewContext(iface, (guint16)port, &error);
  if (context == NULL) {
    fprintf(stderr, "gupnp_light: no context on %s: %s\n", iface, error->message);
    goto out;
  }
  light.device = gupnp_root_device_new(context, descriptionPath, dir, &error);
  if (light.device == NULL) {
    fprintf(stderr, "gupnp_light: no root device: %s\n", error->message);
    goto out;
  }
  light.service =
      GUPNP_SERVICE(gupnp_device_info_get_service(GUPNP_DEVICE_INFO(light.device), SERVICE_TYPE));
  if (light.service == NULL) {
    fprintf(stderr, "gupnp_light: the description has no %s\n", SERVICE_TYPE);
    goto out;
  }
  g_signal_connect(light.service, "action-invoked::SetTarget", G_CALLBACK(OnSetTarget), NULL);
  g_signal_connect(light.service, "action-invoked::GetTarget", G_CALLBACK(OnGetTarget), NULL);
  g_signal_connect(light.service, "action-invoked::GetStatus", G_CALLBACK(OnGetStatus), NULL);
  g_signal_connect(light.service, "query-variable", G_CALLBACK(OnQuery), NULL);
  GSSDPResourceGroup *group = gupnp_root_device_get_ssdp_resource_group(light.device);
  if (maxAge > 0) gssdp_resource_group_set_max_age(group, (guint)maxAge);
  /* GSSDP sends its queued announcements one every 120 ms by default: the
   * first bursts (16 messages) would hold the byebyes back for seconds. */
  gssdp_resource_group_set_message_delay(group, kMessageDelay);

  light.loop = g_main_loop_new(NULL, FALSE);
  g_unix_signal_add(SIGTERM, Stop, NULL);
  g_unix_signal_add(SIGINT, Stop, NULL);
  GIOChannel *input = g_io_channel_unix_new(0);
  g_io_add_watch(input, G_IO_IN | G_IO_HUP | G_IO_ERR, OnInput, NULL);

  gupnp_root_device_set_available(light.device, TRUE);
  /* GUPnP learns the service's evented variables by fetching its SCPD over
   * HTTP once the service exists; a subscriber that comes before that gets
   * an empty initial event and, later, a second one.  So "ready" waits for
   * an introspection asked for after GUPnP's own. */
  gupnp_service_info_introspect_async(GUPNP_SERVICE_INFO(light.service), NULL, OnIntrospected,
                                      NULL);
  g_main_loop_run(light.loop);
  printf("stopped\n");
  g_io_channel_unref(input);
  g_main_loop_unref(light.loop);
  status = 0;

out:
  g_clear_error(&error);
  if (light.service != NULL) g_object_unref(light.service);
  if (light.device != NULL) g_object_unref(light.device);
  if (context != NULL) g_object_unref(context);
  unlink(descriptionPath);
  rmdir(tmp);
  g_free(descriptionPath);
  return status;
}

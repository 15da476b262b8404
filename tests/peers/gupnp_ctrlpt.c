/*
 * gupnp_ctrlpt.c - a GUPnP 1.6 control point for benchmarks, side by side
 * with the library's control point.
 *
 *   gupnp_ctrlpt [--interface IFACE] [--mx N] search TARGET SECONDS
 *     Searches for TARGET (ssdp:all, upnp:rootdevice, a type or a UDN) for
 *     SECONDS and prints "found <UDN> <seconds since start>" the first time
 *     each UDN answers or announces itself, then "done <number of UDNs>".
 *
 *   gupnp_ctrlpt [--interface IFACE] [--action GetStatus|SetTarget|mixed]
 *                [--timeout SECONDS] call URL-or-UDN N CONCURRENCY
 *     Finds the SwitchPower:1 service of the device whose UDN, description
 *     URL or control URL is the argument, then makes N SOAP round trips
 *     (mixed: GetStatus and SetTarget by turns) with CONCURRENCY calls in
 *     flight and prints
 *       "calls N errors E seconds S rate R latency-ms p50 A p90 B p99 C max D"
 *     Exits 1 when the service is not found within the time-out (default 60 s)
 *     or a call failed.
 *
 * Lines are flushed at once; the exit status is 0 on success, 1 on failure,
 * 2 on a usage error.
 */
#include <libgupnp/gupnp.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define SERVICE_TYPE "urn:schemas-upnp-org:service:SwitchPower:1"

enum Action { ACTION_MIXED, ACTION_GET_STATUS, ACTION_SET_TARGET };

static struct {
  GMainLoop *loop;
  gint64 start;
  int status;
  /* search */
  GHashTable *seen;
  /* call */
  const char *wanted;
  enum Action action;
  GUPnPServiceProxy *proxy;
  long total;
  long concurrency;
  long started;
  long finished;
  long errors;
  gint64 firstCall;
  gint64 *latencies; /* microseconds, one per finished call */
} cp;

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
          "usage: %s [--interface IFACE] [--mx N] search TARGET SECONDS\n"
          "       %s [--interface IFACE] [--action GetStatus|SetTarget|mixed] "
          "[--timeout SECONDS] call URL-or-UDN N CONCURRENCY\n",
          program, program);
}

static double SinceStart(void) { return (double)(g_get_monotonic_time() - cp.start) / 1e6; }

static gboolean Quit(gpointer data) {
  (void)data;
  g_main_loop_quit(cp.loop);
  return G_SOURCE_REMOVE;
}

static gboolean TimedOut(gpointer data) {
  (void)data;
  fprintf(stderr, "gupnp_ctrlpt: time-out\n");
  cp.status = 1;
  g_main_loop_quit(cp.loop);
  return G_SOURCE_REMOVE;
}

/* ---- search ------------------------------------------------------------ */

static void OnResource(GSSDPResourceBrowser *browser, const char *usn, GList *locations,
                       gpointer data) {
  (void)browser;
  (void)locations;
  (void)data;
  const char *end = strstr(usn, "::");
  char *udn = end != NULL ? g_strndup(usn, (gsize)(end - usn)) : g_strdup(usn);
  if (g_hash_table_add(cp.seen, udn)) printf("found %s %.6f\n", udn, SinceStart());
}

static int Search(GUPnPContext *context, const char *target, double seconds, long mx) {
  cp.seen = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, NULL);
  GUPnPControlPoint *point = gupnp_control_point_new(context, target);
  if (mx > 0) gssdp_resource_browser_set_mx(GSSDP_RESOURCE_BROWSER(point), (gushort)mx);
  g_signal_connect(point, "resource-available", G_CALLBACK(OnResource), NULL);
  g_timeout_add((guint)(seconds * 1000), Quit, NULL);
  cp.start = g_get_monotonic_time();
  gssdp_resource_browser_set_active(GSSDP_RESOURCE_BROWSER(point), TRUE);
  g_main_loop_run(cp.loop);
  printf("done %u\n", g_hash_table_size(cp.seen));
  g_object_unref(point);
  g_hash_table_unref(cp.seen);
  return 0;
}

/* ---- call -------------------------------------------------------------- */

static void StartCall(void);

static void OnCallDone(GObject *source, GAsyncResult *result, gpointer data) {
  const gint64 began = (gint64)(intptr_t)data;
  GError *error = NULL;
  /* The action stays the proxy's (transfer none). */
  GUPnPServiceProxyAction *action =
      gupnp_service_proxy_call_action_finish(GUPNP_SERVICE_PROXY(source), result, &error);
  if (action != NULL && error == NULL) {
    /* A SOAP fault shows here. */
    gupnp_service_proxy_action_get_result(action, &error, NULL);
  }
  if (error != NULL) {
    if (cp.errors++ == 0) fprintf(stderr, "gupnp_ctrlpt: call failed: %s\n", error->message);
    g_error_free(error);
  }
  cp.latencies[cp.finished++] = g_get_monotonic_time() - began;
  if (cp.started < cp.total) {
    StartCall();
  } else if (cp.finished == cp.total) {
    g_main_loop_quit(cp.loop);
  }
}

static void StartCall(void) {
  const long n = cp.started++;
  GUPnPServiceProxyAction *action;
  const gboolean set = cp.action == ACTION_SET_TARGET || (cp.action == ACTION_MIXED && n % 2);
  if (set) {
    action = gupnp_service_proxy_action_new("SetTarget", "newTargetValue", G_TYPE_BOOLEAN,
                                            (gboolean)((n / 2) % 2), NULL);
  } else {
    action = gupnp_service_proxy_action_new("GetStatus", NULL);
  }
  gupnp_service_proxy_call_action_async(cp.proxy, action, NULL, OnCallDone,
                                        (gpointer)(intptr_t)g_get_monotonic_time());
  gupnp_service_proxy_action_unref(action);
}

static gboolean Matches(GUPnPServiceInfo *info) {
  const char *udn = gupnp_service_info_get_udn(info);
  const char *location = gupnp_service_info_get_location(info);
  char *control = gupnp_service_info_get_control_url(info);
  const gboolean match = (udn != NULL && strcmp(udn, cp.wanted) == 0) ||
                         (location != NULL && strcmp(location, cp.wanted) == 0) ||
                         (control != NULL && strcmp(control, cp.wanted) == 0);
  g_free(control);
  return match;
}

static void OnService(GUPnPControlPoint *point, GUPnPServiceProxy *proxy, gpointer data) {
  (void)point;
  (void)data;
  if (cp.proxy != NULL || !Matches(GUPNP_SERVICE_INFO(proxy))) return;
  cp.proxy = g_object_ref(proxy);
  char *control = gupnp_service_info_get_control_url(GUPNP_SERVICE_INFO(proxy));
  printf("service %s after %.6f s\n", control != NULL ? control : "?", SinceStart());
  g_free(control);
  cp.firstCall = g_get_monotonic_time();
  for (long i = 0; i < cp.concurrency && cp.started < cp.total; ++i) StartCall();
}

static int CompareLatency(const void *a, const void *b) {
  const gint64 x = *(const gint64 *)a, y = *(const gint64 *)b;
  return (x > y) - (x < y);
}

static double Percentile(double p) {
  long i = (long)(p * (double)(cp.finished - 1) + 0.5);
  if (i >= cp.finished) i = cp.finished - 1;
  return (double)cp.latencies[i] / 1000.0;
}

static int Call(GUPnPContext *context, double timeout) {
  cp.latencies = g_new0(gint64, cp.total);
  GUPnPControlPoint *point = gupnp_control_point_new(context, SERVICE_TYPE);
  g_signal_connect(point, "service-proxy-available", G_CALLBACK(OnService), NULL);
  const guint timer = g_timeout_add((guint)(timeout * 1000), TimedOut, NULL);
  cp.start = g_get_monotonic_time();
  gssdp_resource_browser_set_active(GSSDP_RESOURCE_BROWSER(point), TRUE);
  g_main_loop_run(cp.loop);
  if (cp.status == 0) g_source_remove(timer);
  if (cp.finished > 0) {
    const double seconds = (double)(g_get_monotonic_time() - cp.firstCall) / 1e6;
    qsort(cp.latencies, (size_t)cp.finished, sizeof cp.latencies[0], CompareLatency);
    printf(
        "calls %ld errors %ld seconds %.3f rate %.1f latency-ms p50 %.3f p90 %.3f p99 %.3f "
        "max %.3f\n",
        cp.finished, cp.errors, seconds, (double)cp.finished / seconds, Percentile(0.50),
        Percentile(0.90), Percentile(0.99), (double)cp.latencies[cp.finished - 1] / 1000.0);
  } else if (cp.proxy == NULL) {
    fprintf(stderr, "gupnp_ctrlpt: no SwitchPower service of %s found\n", cp.wanted);
  }
  if (cp.errors > 0 || cp.finished < cp.total) cp.status = 1;
  if (cp.proxy != NULL) g_object_unref(cp.proxy);
  g_object_unref(point);
  g_free(cp.latencies);
  return cp.status;
}

int main(int argc, char **argv) {
  const char *iface = "lo";
  long mx = 0;
  double timeout = 60;
  int i = 1;
  for (; i < argc && strncmp(argv[i], "--", 2) == 0; ++i) {
    if (i + 1 >= argc) {
      Usage(argv[0]);
      return 2;
    }
    if (strcmp(argv[i], "--interface") == 0) {
      iface = argv[++i];
    } else if (strcmp(argv[i], "--mx") == 0) {
      mx = strtol(argv[++i], NULL, 10);
    } else if (strcmp(argv[i], "--timeout") == 0) {
      timeout = strtod(argv[++i], NULL);
    } else if (strcmp(argv[i], "--action") == 0) {
      ++i;
      if (strcmp(argv[i], "GetStatus") == 0) {
        cp.action = ACTION_GET_STATUS;
      } else if (strcmp(argv[i], "SetTarget") == 0) {
        cp.action = ACTION_SET_TARGET;
      } else if (strcmp(argv[i], "mixed") == 0) {
        cp.action = ACTION_MIXED;
      } else {
        Usage(argv[0]);
        return 2;
      }
    } else {
      Usage(argv[0]);
      return 2;
    }
  }
  const int searching = argc - i == 3 && strcmp(argv[i], "search") == 0;
  const int calling = argc - i == 4 && strcmp(argv[i], "call") == 0;
  if (!searching && !calling) {
    Usage(argv[0]);
    return 2;
  }
  if (calling) {
    cp.wanted = argv[i + 1];
    cp.total = strtol(argv[i + 2], NULL, 10);
    cp.concurrency = strtol(argv[i + 3], NULL, 10);
    if (cp.total < 1 || cp.concurrency < 1 || timeout <= 0) {
      Usage(argv[0]);
      return 2;
    }
  } else if (strtod(argv[i + 2], NULL) <= 0) {
    Usage(argv[0]);
    return 2;
  }
  setvbuf(stdout, NULL, _IOLBF, 0);

  GError *error = NULL;
  GUPnPContext *context = NewContext(iface, 0, &error);
  if (context == NULL) {
    fprintf(stderr, "gupnp_ctrlpt: no context on %s: %s\n", iface, error->message);
    g_error_free(error);
    return 1;
  }
  cp.loop = g_main_loop_new(NULL, FALSE);
  const int status = searching ? Search(context, argv[i + 1], strtod(argv[i + 2], NULL), mx)
                               : Call(context, timeout);
  g_main_loop_unref(cp.loop);
  g_object_unref(context);
  return status;
}

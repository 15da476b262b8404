/*
 * gupnp_search.c - the GUPnP 1.6 control points of the discovery benchmark,
 * side by side with korvane_search.  Two modes:
 *   ssdp   a GSSDP resource browser for TARGET with the given MX: a light
 *          counts as found at its first "resource-available" (the SSDP
 *          level, like the library's search results);
 *   proxy  a GUPnP control point for TARGET: a light counts as found at its
 *          "device-proxy-available", which GUPnP raises once it has also
 *          read the light's description.
 * Both run for WINDOW seconds from the start of the search, or until every
 * light is found.
 *
 * Usage: gupnp_search IFACE ssdp|proxy TARGET MX EXPECTED WINDOW
 * Prints one line in the format of korvane_search:
 *   RESULT cp=gssdp|gupnp found=K expected=N last_ms=T goal_found=G results=R end_ms=E
 */
#include <libgupnp/gupnp.h>
#include <libgssdp/gssdp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define MAX_LIGHTS 10000

static struct {
  gint64 start;
  int expected;
  int found;
  int goalFound;
  long results;
  double lastMs;
  double goalMs;
  unsigned char seen[MAX_LIGHTS];
  GMainLoop *loop;
} run;

static double SinceStart(void) { return (g_get_monotonic_time() - run.start) / 1e3; }

static void Found(const char *udnOrUsn) {
  static const char prefix[] = "uuid:korvane-bench-light-";
  const double t = SinceStart();
  ++run.results;
  if (strncmp(udnOrUsn, prefix, sizeof prefix - 1) != 0) return;
  const int n = atoi(udnOrUsn + sizeof prefix - 1);
  if (n < 0 || n >= MAX_LIGHTS || run.seen[n]) return;
  run.seen[n] = 1;
  ++run.found;
  run.lastMs = t;
  if (t <= run.goalMs) ++run.goalFound;
  if (run.found == run.expected) g_main_loop_quit(run.loop);
}

static void OnResource(GSSDPResourceBrowser *browser, const char *usn, gpointer locations,
                       gpointer user) {
  (void)browser;
  (void)locations;
  (void)user;
  Found(usn);
}

static void OnProxy(GUPnPControlPoint *cp, GUPnPDeviceProxy *proxy, gpointer user) {
  (void)cp;
  (void)user;
  Found(gupnp_device_info_get_udn(GUPNP_DEVICE_INFO(proxy)));
}

static gboolean Stop(gpointer user) {
  (void)user;
  g_main_loop_quit(run.loop);
  return G_SOURCE_REMOVE;
}

int main(int argc, char **argv) {
  if (argc != 7 || (strcmp(argv[2], "ssdp") != 0 && strcmp(argv[2], "proxy") != 0)) {
    fprintf(stderr, "usage: gupnp_search IFACE ssdp|proxy TARGET MX EXPECTED WINDOW\n");
    return 2;
  }
  const gboolean ssdp = strcmp(argv[2], "ssdp") == 0;
  const int mx = atoi(argv[4]);
  run.expected = atoi(argv[5]);
  run.goalMs = (mx + 1) * 1000.0;
  run.loop = g_main_loop_new(NULL, FALSE);
  GError *error = NULL;
  GSSDPResourceBrowser *browser = NULL;
  GUPnPControlPoint *cp = NULL;
  GUPnPContext *context = NULL;
  GSSDPClient *client = NULL;
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  if (ssdp)
    client = gssdp_client_new(argv[1], &error);
  else
    context = gupnp_context_new(argv[1], 0, &error);
  G_GNUC_END_IGNORE_DEPRECATIONS
  if (error != NULL) {
    fprintf(stderr, "gupnp_search: %s\n", error->message);
    return 1;
  }
  run.start = g_get_monotonic_time();
  if (ssdp) {
    browser = gssdp_resource_browser_new(client, argv[3]);
    gssdp_resource_browser_set_mx(browser, (gushort)mx);
    g_signal_connect(browser, "resource-available", G_CALLBACK(OnResource), NULL);
    gssdp_resource_browser_set_active(browser, TRUE);
  } else {
    cp = gupnp_control_point_new(context, argv[3]);
    g_signal_connect(cp, "device-proxy-available", G_CALLBACK(OnProxy), NULL);
    gssdp_resource_browser_set_mx(GSSDP_RESOURCE_BROWSER(cp), (gushort)mx);
    gssdp_resource_browser_set_active(GSSDP_RESOURCE_BROWSER(cp), TRUE);
  }
  g_timeout_add((guint)(atof(argv[6]) * 1000), Stop, NULL);
  g_main_loop_run(run.loop);
  printf("RESULT cp=%s found=%d expected=%d last_ms=%.0f goal_found=%d results=%ld end_ms=%.0f\n",
         ssdp ? "gssdp" : "gupnp", run.found, run.expected, run.lastMs, run.goalFound, run.results,
         SinceStart());
  fflush(stdout);
  if (browser != NULL) g_object_unref(browser);
  if (cp != NULL) g_object_unref(cp);
  if (client != NULL) g_object_unref(client);
  if (context != NULL) g_object_unref(context);
  g_main_loop_unref(run.loop);
  return 0;
}

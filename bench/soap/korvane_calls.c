/*
 * korvane_calls.c - the library's control point in the SOAP benchmark:
 * CONCURRENCY threads make N synchronous UpnpSendAction round trips in all
 * to one SwitchPower:1 control URL, and the rate and latencies are printed
 * in the same form as the GUPnP control point's (gupnp_ctrlpt call).
 *
 * Usage: korvane_calls [--ip ADDR] [--action GetStatus|SetTarget|mixed]
 *                      CONTROL-URL N CONCURRENCY
 *   mixed (the default): GetStatus and SetTarget by turns, SetTarget
 *   alternating 0 and 1, as gupnp_ctrlpt does.
 * Prints one line:
 *   "calls N errors E seconds S rate R latency-ms p50 A p90 B p99 C max D"
 * Exit status 0 when every call succeeded, 1 otherwise, 2 on a usage error.
 */
#define _POSIX_C_SOURCE 200809L

#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "upnp.h"
#include "ydom.h"

static const char kServiceType[] = "urn:schemas-upnp-org:service:SwitchPower:1";

enum Action { ACTION_MIXED, ACTION_GET_STATUS, ACTION_SET_TARGET };

static struct {
  pthread_mutex_t mutex;
  const char *url;
  enum Action action;
  UpnpHandle handle;
  long total;
  long next; /* the next call to start */
  long finished;
  long errors;
  int firstError;
  double *latencies; /* milliseconds, one per finished call */
} run = {PTHREAD_MUTEX_INITIALIZER, NULL, ACTION_MIXED, -1, 0, 0, 0, 0, 0, NULL};

static double NowMs(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec * 1e3 + (double)t.tv_nsec / 1e6;
}

static int Callback(int type, void *event, void *cookie) {
  (void)type;
  (void)event;
  (void)cookie;
  return 0;
}

/* The action documents, made once: the library copies nothing from them. */
static YDOM_Document *g_get;
static YDOM_Document *g_set[2];

static void *Caller(void *arg) {
  (void)arg;
  for (;;) {
    pthread_mutex_lock(&run.mutex);
    const long n = run.next < run.total ? run.next++ : -1;
    pthread_mutex_unlock(&run.mutex);
    if (n < 0) break;
    const int set = run.action == ACTION_SET_TARGET || (run.action == ACTION_MIXED && n % 2);
    YDOM_Document *action = set ? g_set[(n / 2) % 2] : g_get;
    YDOM_Document *response = NULL;
    const double began = NowMs();
    const int ret = UpnpSendAction(run.handle, run.url, kServiceType, NULL, action, &response);
    const double took = NowMs() - began;
    if (response != NULL) ydomDocument_free(response);
    pthread_mutex_lock(&run.mutex);
    if (ret != UPNP_E_SUCCESS && run.errors++ == 0) run.firstError = ret;
    run.latencies[run.finished++] = took;
    pthread_mutex_unlock(&run.mutex);
  }
  return NULL;
}

static int CompareMs(const void *a, const void *b) {
  const double x = *(const double *)a, y = *(const double *)b;
  return (x > y) - (x < y);
}

static double Percentile(double p) {
  long i = (long)(p * (double)(run.finished - 1) + 0.5);
  if (i >= run.finished) i = run.finished - 1;
  return run.latencies[i];
}

static void Usage(const char *program) {
  fprintf(stderr,
          "usage: %s [--ip ADDR] [--action GetStatus|SetTarget|mixed] CONTROL-URL N "
          "CONCURRENCY\n",
          program);
}

int main(int argc, char **argv) {
  const char *ip = "127.0.0.1";
  int i = 1;
  for (; i + 1 < argc && strncmp(argv[i], "--", 2) == 0; i += 2) {
    if (strcmp(argv[i], "--ip") == 0) {
      ip = argv[i + 1];
    } else if (strcmp(argv[i], "--action") == 0) {
      const char *a = argv[i + 1];
      if (strcmp(a, "GetStatus") == 0) {
        run.action = ACTION_GET_STATUS;
      } else if (strcmp(a, "SetTarget") == 0) {
        run.action = ACTION_SET_TARGET;
      } else if (strcmp(a, "mixed") == 0) {
        run.action = ACTION_MIXED;
      } else {
        Usage(argv[0]);
        return 2;
      }
    } else {
      Usage(argv[0]);
      return 2;
    }
  }
  if (argc - i != 3) {
    Usage(argv[0]);
    return 2;
  }
  run.url = argv[i];
  run.total = strtol(argv[i + 1], NULL, 10);
  const long concurrency = strtol(argv[i + 2], NULL, 10);
  if (run.total < 1 || concurrency < 1 || concurrency > 1024) {
    Usage(argv[0]);
    return 2;
  }
  run.latencies = calloc((size_t)run.total, sizeof run.latencies[0]);
  pthread_t *threads = calloc((size_t)concurrency, sizeof threads[0]);
  if (run.latencies == NULL || threads == NULL) return 1;

  int ret = UpnpInit(ip, 0);
  if (ret != UPNP_E_SUCCESS) {
    fprintf(stderr, "korvane_calls: UpnpInit failed: %d\n", ret);
    return 1;
  }
  ret = UpnpRegisterClient(Callback, NULL, &run.handle);
  g_get = UpnpMakeAction("GetStatus", kServiceType, 0, NULL);
  g_set[0] = UpnpMakeAction("SetTarget", kServiceType, 1, "newTargetValue", "0");
  g_set[1] = UpnpMakeAction("SetTarget", kServiceType, 1, "newTargetValue", "1");
  if (ret != UPNP_E_SUCCESS || g_get == NULL || g_set[0] == NULL || g_set[1] == NULL) {
    fprintf(stderr, "korvane_calls: no client: %d\n", ret);
    UpnpFinish();
    return 1;
  }

  const double start = NowMs();
  long started = 0;
  for (long t = 0; t < concurrency; ++t) {
    if (pthread_create(&threads[t], NULL, Caller, NULL) != 0) break;
    ++started;
  }
  for (long t = 0; t < started; ++t) pthread_join(threads[t], NULL);
  const double seconds = (NowMs() - start) / 1e3;

  int status = 0;
  if (run.finished > 0) {
    qsort(run.latencies, (size_t)run.finished, sizeof run.latencies[0], CompareMs);
    printf(
        "calls %ld errors %ld seconds %.3f rate %.1f latency-ms p50 %.3f p90 %.3f p99 %.3f "
        "max %.3f\n",
        run.finished, run.errors, seconds, (double)run.finished / seconds, Percentile(0.50),
        Percentile(0.90), Percentile(0.99), run.latencies[run.finished - 1]);
  }
  if (run.errors > 0) {
    fprintf(stderr, "korvane_calls: %ld calls failed, the first with %d\n", run.errors,
            run.firstError);
    status = 1;
  }
  if (run.finished < run.total) status = 1;
  ydomDocument_free(g_get);
  ydomDocument_free(g_set[0]);
  ydomDocument_free(g_set[1]);
  UpnpUnRegisterClient(run.handle);
  UpnpFinish();
  free(threads);
  free(run.latencies);
  return status;
}

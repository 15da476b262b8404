/*
 * korvane_search.c - the library's control point in the discovery
 * benchmark: one UpnpSearchAsync, then every result until the search's
 * time-out.  Counts the distinct lights (uuid:korvane-bench-light-NNNN)
 * found and when the last new one was found.
 *
 * Usage: korvane_search IP TARGET MX EXPECTED
 * Prints one line:
 *   RESULT cp=korvane found=K expected=N last_ms=T goal_found=G results=R end_ms=E
 * where last_ms is the time from the start of the search to the first
 * result of the last light found, goal_found the lights found within
 * MX + 1 s, results every result event (duplicates included) and end_ms
 * the time of the time-out event.
 */
#define _POSIX_C_SOURCE 200809L

#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "upnp.h"

#define MAX_LIGHTS 10000

static struct {
  pthread_mutex_t mutex;
  pthread_cond_t ended;
  struct timespec start;
  int done;
  int found;
  int goalFound;
  long results;
  double lastMs;
  double endMs;
  double goalMs;
  unsigned char seen[MAX_LIGHTS];
} run;

static double SinceStart(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (now.tv_sec - run.start.tv_sec) * 1e3 + (now.tv_nsec - run.start.tv_nsec) / 1e6;
}

/* The light's number from its UDN, or -1. */
static int LightNumber(const char *udn) {
  static const char prefix[] = "uuid:korvane-bench-light-";
  if (strncmp(udn, prefix, sizeof prefix - 1) != 0) return -1;
  const int n = atoi(udn + sizeof prefix - 1);
  return n >= 0 && n < MAX_LIGHTS ? n : -1;
}

static int Callback(int type, void *event, void *cookie) {
  (void)cookie;
  pthread_mutex_lock(&run.mutex);
  const double t = SinceStart();
  if (type == UPNP_EV_SEARCH_RESULT) {
    const DiscoveryRecord *r = event;
    ++run.results;
    const int n = LightNumber(r->DeviceUdn);
    if (n >= 0 && !run.seen[n]) {
      run.seen[n] = 1;
      ++run.found;
      run.lastMs = t;
      if (t <= run.goalMs) ++run.goalFound;
    }
  } else if (type == UPNP_EV_SEARCH_TIMEOUT) {
    run.done = 1;
    run.endMs = t;
    pthread_cond_broadcast(&run.ended);
  }
  pthread_mutex_unlock(&run.mutex);
  return 0;
}

int main(int argc, char **argv) {
  if (argc != 5) {
    fprintf(stderr, "usage: korvane_search IP TARGET MX EXPECTED\n");
    return 2;
  }
  pthread_mutex_init(&run.mutex, NULL);
  pthread_cond_init(&run.ended, NULL);
  const int mx = atoi(argv[3]);
  run.goalMs = (mx + 1) * 1000.0;
  int rc = UpnpInit(argv[1], 0);
  if (rc != UPNP_E_SUCCESS) {
    fprintf(stderr, "korvane_search: UpnpInit: %s\n", UpnpGetErrorMessage(rc));
    return 1;
  }
  UpnpHandle client = -1;
  rc = UpnpRegisterClient(Callback, NULL, &client);
  if (rc != UPNP_E_SUCCESS) {
    fprintf(stderr, "korvane_search: UpnpRegisterClient: %s\n", UpnpGetErrorMessage(rc));
    UpnpFinish();
    return 1;
  }
  clock_gettime(CLOCK_MONOTONIC, &run.start);
  rc = UpnpSearchAsync(client, mx, argv[2], NULL);
  if (rc != UPNP_E_SUCCESS) {
    fprintf(stderr, "korvane_search: UpnpSearchAsync: %s\n", UpnpGetErrorMessage(rc));
    UpnpFinish();
    return 1;
  }
  struct timespec bound;
  clock_gettime(CLOCK_REALTIME, &bound);
  bound.tv_sec += mx + 30;
  pthread_mutex_lock(&run.mutex);
  while (!run.done)
    if (pthread_cond_timedwait(&run.ended, &run.mutex, &bound) != 0) break;
  printf(
      "RESULT cp=korvane found=%d expected=%s last_ms=%.0f goal_found=%d results=%ld "
      "end_ms=%.0f\n",
      run.found, argv[4], run.lastMs, run.goalFound, run.results, run.endMs);
  fflush(stdout);
  pthread_mutex_unlock(&run.mutex);
  UpnpFinish();
  return 0;
}

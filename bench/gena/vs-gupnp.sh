#!/bin/bash
# GENA benchmark against the GUPnP light: the library's light (gena_light,
# the BinaryLight of examples/binary-light) beside a GUPnP 1.6 light
# (tests/peers gupnp_light) serving the same description, each with 100 and
# 1000 subscribers played by one event sink (gena_vs_peer), 200 changes of
# Status unpaced (all at once) and paced (one every PACE ms).  Per run:
# subscribers that got their initial event, that end with the final value,
# and of them those whose SEQ ran without a break; the time until every
# subscriber held the final value and the changes delivered per second; the
# light's resident set idle, subscribed and at the end.  Medians of
# alternating rounds, ratios Korvane / GUPnP; on loopback inside a private
# network namespace.
#
# Usage: bench/gena/vs-gupnp.sh [--quick] [-r ROUNDS] [-n "100 1000"]
#                               [-c CHANGES] [-p PACE-MS] [-l LIMIT-S]
#   --quick  one round, 100 subscribers, unpaced only
#   -r       rounds (default 3); -n the subscriber counts; -c changes (200);
#   -p       pace of the paced runs in ms (default 10; 0: no paced runs);
#   -l       how long a run waits for every subscriber (default 60 s)
# Environment: BENCH_SERVER_CPUS, BENCH_CLIENT_CPUS as in bench/soap/run.sh.
# The last lines are "RESULT name value goal" for bench/run-all.sh.
set -euo pipefail

SRC=$(cd "$(dirname "$0")/../.." && pwd)
ROUNDS=3
COUNTS="100 1000"
CHANGES=200
PACE=10
LIMIT=60
QUICK=0
while [ $# -gt 0 ]; do
  case "$1" in
    --quick) QUICK=1; shift ;;
    -r) ROUNDS=$2; shift 2 ;;
    -n) COUNTS=$2; shift 2 ;;
    -c) CHANGES=$2; shift 2 ;;
    -p) PACE=$2; shift 2 ;;
    -l) LIMIT=$2; shift 2 ;;
    *) sed -n '2,22p' "$0" >&2; exit 2 ;;
  esac
done
if [ "$QUICK" = 1 ]; then ROUNDS=1; COUNTS=100; PACE=0; LIMIT=20; fi
BIN=$SRC/build/bench

if [ -z "${KORVANE_BENCH_NETNS:-}" ]; then
  command -v unshare >/dev/null || { echo "missing: unshare" >&2; exit 2; }
  (cd "$SRC" && cmake --preset bench >/dev/null &&
     cmake --build --preset bench -j6 --target gena_light gena_vs_peer gupnp_light >/dev/null)
  args=(-r "$ROUNDS" -n "$COUNTS" -c "$CHANGES" -p "$PACE" -l "$LIMIT")
  if [ "$(id -u)" = 0 ]; then
    exec unshare --net -- env KORVANE_BENCH_NETNS=1 "$0" "${args[@]}"
  fi
  exec unshare --user --map-root-user --net -- env KORVANE_BENCH_NETNS=1 "$0" "${args[@]}"
fi

# --- inside the private namespace -------------------------------------------
ip link set lo up
ip link set lo multicast on
WORK=$(mktemp -d /tmp/korvane-genabench-XXXXXX)
trap 'rm -rf "$WORK"' EXIT
cd "$WORK"

cpus=$(taskset -cp $$ 2>/dev/null | sed 's/.*: //' | tr ',' '\n' |
  awk -F- '{ if (NF == 2) for (i = $1; i <= $2; i++) print i; else print $1 }')
if [ -n "${BENCH_SERVER_CPUS:-}" ] && [ -n "${BENCH_CLIENT_CPUS:-}" ]; then
  SERVER_PIN=(taskset -c "$BENCH_SERVER_CPUS"); CLIENT_PIN=(taskset -c "$BENCH_CLIENT_CPUS")
elif [ "$(echo "$cpus" | wc -l)" -ge 6 ]; then
  SERVER_PIN=(taskset -c "$(echo "$cpus" | tail -n 6 | head -n 2 | paste -sd,)")
  CLIENT_PIN=(taskset -c "$(echo "$cpus" | tail -n 4 | paste -sd,)")
else
  SERVER_PIN=(); CLIENT_PIN=()
fi
WEB=$SRC/examples/binary-light/web
EVENT=/upnp/event/SwitchPower1
echo "gena: lights on CPUs ${SERVER_PIN[2]:-any}, subscribers on ${CLIENT_PIN[2]:-any};" \
  "$(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg); $ROUNDS round(s), $CHANGES changes"

RESULTS=$WORK/results
: >"$RESULTS"
run() {  # run <light> <subscribers> <pace>
  local light=$1 n=$2 pace=$3 cmd line
  if [ "$light" = korvane ]; then
    cmd=("${SERVER_PIN[@]}" "$BIN/bench/gena/gena_light" --web "$WEB")
  else
    cmd=("${SERVER_PIN[@]}" "$BIN/tests/peers/gupnp_light" --dir "$WEB")
  fi
  # The light runs under taskset: gena_vs_peer starts it by its full path.
  [ ${#SERVER_PIN[@]} -gt 0 ] && cmd[0]=$(command -v taskset)
  line=$("${CLIENT_PIN[@]}" "$BIN/bench/gena/gena_vs_peer" "$light" "$n" "$CHANGES" "$pace" \
           "$LIMIT" "$EVENT" -- "${cmd[@]}" 2>"$WORK/err" | grep '^RESULT') || true
  [ -z "$line" ] && { echo "  $light n=$n pace=$pace gave no figures: $(head -c 300 "$WORK/err")" >&2; return; }
  echo "$line" | tee -a "$RESULTS" | sed 's/^RESULT /  /' >&2
}
paces=0
[ "$PACE" -gt 0 ] && paces="0 $PACE"
for round in $(seq 1 "$ROUNDS"); do
  order="korvane gupnp"
  [ $((round % 2)) = 0 ] && order="gupnp korvane"
  for n in $COUNTS; do
    for pace in $paces; do
      for light in $order; do run "$light" "$n" "$pace"; done
    done
  done
done

awk '
  function median(list,   a, n, i, j, t) {
    n = split(list, a, " ")
    for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (a[j] + 0 < a[i] + 0) { t = a[i]; a[i] = a[j]; a[j] = t }
    return n == 0 ? 0 : (n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2)
  }
  {
    delete f
    for (i = 2; i <= NF; i++) { split($i, kv, "="); f[kv[1]] = kv[2] }
    k = f["subscribers"] SUBSEP f["pace_ms"]; L = f["light"]
    if (!(k in seen)) { seen[k] = 1; keys[++nk] = k }
    rate[k, L] = rate[k, L] " " f["rate"]; secs[k, L] = secs[k, L] " " f["seconds"]
    # the worst round counts for completeness and order
    if (!((k, L) in comp) || f["complete"] < comp[k, L]) comp[k, L] = f["complete"]
    if (!((k, L) in ord) || f["in_order"] < ord[k, L]) ord[k, L] = f["in_order"]
    if (!((k, L) in init) || f["initial"] < init[k, L]) init[k, L] = f["initial"]
    to[k, L] += f["timed_out"]; ev[k, L] = ev[k, L] " " f["events"]
    ri[L] = ri[L] " " f["rss_idle_kb"]
    if (f["subscribers"] == 100) rs[L] = rs[L] " " f["rss_subscribed_kb"]
  }
  END {
    printf "\n%-6s %5s  %-8s %9s %9s %9s %10s %10s %9s %12s\n", "subs", "pace", "light", "initial",
           "complete", "in order", "NOTIFYs", "seconds", "timeouts", "changes/s"
    for (i = 1; i <= nk; i++) {
      split(keys[i], kp, SUBSEP)
      for (l = 1; l <= 2; l++) {
        L = l == 1 ? "korvane" : "gupnp"
        if (!((keys[i], L) in comp)) continue
        printf "%-6s %5s  %-8s %9d %9d %9d %10d %10.3f %9d %12.0f\n", kp[1], kp[2], L, init[keys[i], L],
               comp[keys[i], L], ord[keys[i], L], median(ev[keys[i], L]), median(secs[keys[i], L]),
               to[keys[i], L], median(rate[keys[i], L])
      }
      g = median(rate[keys[i], "gupnp"]); k = median(rate[keys[i], "korvane"])
      bound = to[keys[i], "gupnp"] > 0 ? " (GUPnP timed out: a lower bound)" : ""
      if (g > 0 && kp[2] == 0) printf "       korvane / gupnp delivery rate %.1f%s\n", k / g, bound
    }
    printf "\nresident set, KiB (medians): idle korvane %d gupnp %d; with 100 subscribers korvane %d gupnp %d\n",
           median(ri["korvane"]), median(ri["gupnp"]), median(rs["korvane"]), median(rs["gupnp"])
    printf "\n"
    for (i = 1; i <= nk; i++) {
      split(keys[i], kp, SUBSEP)
      name = "gena-" kp[1] (kp[2] == 0 ? "-unpaced" : "-paced")
      n = kp[1]
      printf "RESULT %s-complete-in-order %d/%d ==all\n", name, ord[keys[i], "korvane"], n
      g = median(rate[keys[i], "gupnp"]); k = median(rate[keys[i], "korvane"])
      if (kp[2] == 0 && g > 0) printf "RESULT %s-rate %.1f >=10\n", name, k / g
    }
    if (median(ri["gupnp"]) > 0)
      printf "RESULT rss-idle %.2f <=0.5\n", median(ri["korvane"]) / median(ri["gupnp"])
    if (median(rs["gupnp"]) > 0)
      printf "RESULT rss-100-subscribers %.2f <=0.5\n", median(rs["korvane"]) / median(rs["gupnp"])
  }' "$RESULTS"

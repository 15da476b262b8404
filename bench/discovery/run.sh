#!/bin/bash
# Discovery benchmark: N lights, each a bench_light (the library's device) in
# a network namespace of its own, all joined by veth pairs to one bridge in a
# private namespace, where the control points run.  One search with MX 3 by
# the library's control point (korvane_search), by a GSSDP resource browser
# and by a GUPnP control point (gupnp_search ssdp / proxy); for each: the
# share of the lights found, the time until the last new light answered and
# the lights found within MX + 1 s, per round and as medians with ratios.
# Nothing leaves the namespaces made here.
#
# Usage: bench/discovery/run.sh [-n LIGHTS] [-r ROUNDS] [-m MX] [-t TARGET]
#                               [-b BINDIR] [--ci]
#   -n  number of lights (default 200; the kernel limits here fit ~250)
#   -r  rounds, each control point once per round (default 3)
#   -m  MX of the searches (default 3)
#   -t  search target (default urn:schemas-upnp-org:device:BinaryLight:1)
#   -b  directory holding the built programs (default: build them with the
#       'bench' preset, the production library, into build/bench)
#   --ci  small and quick: 5 lights, one round, the programs of build/default
#       unless -b is given; exits 1 unless the library's control point finds
#       every light; exit 77 when no namespace can be made.
# Needs ip (iproute2) and unshare, and root or unprivileged user namespaces.
set -euo pipefail

SRC=$(cd "$(dirname "$0")/../.." && pwd)
LIGHTS=200
ROUNDS=3
MX=3
TARGET=urn:schemas-upnp-org:device:BinaryLight:1
BIN=
CI=0
while [ $# -gt 0 ]; do
  case "$1" in
    -n) LIGHTS=$2; shift 2 ;;
    -r) ROUNDS=$2; shift 2 ;;
    -m) MX=$2; shift 2 ;;
    -t) TARGET=$2; shift 2 ;;
    -b) BIN=$2; shift 2 ;;
    --ci) CI=1; shift ;;
    *) sed -n '2,25p' "$0" >&2; exit 2 ;;
  esac
done
if [ "$CI" = 1 ]; then
  [ "$LIGHTS" = 200 ] && LIGHTS=5
  ROUNDS=1
  [ -z "$BIN" ] && BIN=$SRC/build/default/bench/discovery
fi

if [ -z "${KORVANE_DISCOVERY_NETNS:-}" ]; then
  for tool in ip unshare; do
    command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 77; }
  done
  if [ -z "$BIN" ]; then
    (cd "$SRC" && cmake --preset bench >/dev/null &&
       cmake --build --preset bench -j6 --target bench_light korvane_search >/dev/null &&
       { cmake --build --preset bench -j6 --target gupnp_search >/dev/null 2>&1 || true; })
    BIN=$SRC/build/bench/bench/discovery
  fi
  BIN=$(cd "$BIN" 2>/dev/null && pwd) || { echo "no directory $BIN" >&2; exit 2; }
  [ -x "$BIN/bench_light" ] && [ -x "$BIN/korvane_search" ] ||
    { echo "bench_light and korvane_search are not built in $BIN" >&2; exit 2; }
  args=(-n "$LIGHTS" -r "$ROUNDS" -m "$MX" -t "$TARGET" -b "$BIN")
  [ "$CI" = 1 ] && args+=(--ci)
  export KORVANE_DISCOVERY_NETNS=1
  if [ "$(id -u)" = 0 ]; then
    exec unshare --net --mount --propagation private -- "$0" "${args[@]}"
  fi
  unshare --user --map-root-user --net --mount --propagation private -- true 2>/dev/null ||
    { echo "cannot make a private network namespace (not root, no user namespaces)" >&2; exit 77; }
  exec unshare --user --map-root-user --net --mount --propagation private -- "$0" "${args[@]}"
fi

# --- inside the private namespace -------------------------------------------
WORK=$(mktemp -d /tmp/korvane-discovery-XXXXXX)
mkdir -p /run/netns
mount -t tmpfs korvane-netns /run/netns  # namespace names private to this run
PIDS=()
cleanup() {
  for pid in "${PIDS[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${PIDS[@]}"; do wait "$pid" 2>/dev/null || true; done
  for ns in $(ip netns list 2>/dev/null | awk '{print $1}'); do ip netns delete "$ns" 2>/dev/null || true; done
  rm -rf "$WORK"
}
trap cleanup EXIT

ip link set lo up
ip link add br0 type bridge
ip link set br0 type bridge mcast_snooping 0
ip addr add 10.77.0.1/16 dev br0
ip link set br0 up
ip route add 239.255.255.250/32 dev br0

# Light i: namespace dl$i, address 10.77.(1 + i / 200).(1 + i % 200).
for i in $(seq 1 "$LIGHTS"); do
  ns=dl$i
  addr=10.77.$((1 + i / 200)).$((1 + i % 200))
  ip netns add "$ns"
  ip link add "v$i" type veth peer name eth0 netns "$ns"
  ip link set "v$i" master br0 up
  ip -n "$ns" link set lo up
  ip -n "$ns" addr add "$addr/16" dev eth0
  ip -n "$ns" link set eth0 up
  ip -n "$ns" route add 239.255.255.250/32 dev eth0
  mkdir -p "$WORK/light$i"
  (cd "$WORK/light$i" && exec ip netns exec "$ns" "$BIN/bench_light" "$addr" "$i" \
     >"$WORK/light$i/out" 2>&1) &
  PIDS+=($!)
done

# Every light ready, then let their announcements settle.
deadline=$((SECONDS + 120))
while :; do
  ready=$(cat "$WORK"/light*/out 2>/dev/null | grep -c '^ready$' || true)
  [ "$ready" -ge "$LIGHTS" ] && break
  alive=0
  for pid in "${PIDS[@]}"; do kill -0 "$pid" 2>/dev/null && alive=$((alive + 1)); done
  if [ $SECONDS -gt $deadline ] || [ "$alive" -lt "$LIGHTS" ]; then
    echo "only $ready of $LIGHTS lights started" >&2
    grep -hv '^ready$' "$WORK"/light*/out | head -5 >&2
    exit 1
  fi
  sleep 0.2
done
sleep $([ "$CI" = 1 ] && echo 1 || echo 3)

CPS=(korvane)
if [ -x "$BIN/gupnp_search" ]; then
  CPS+=(gssdp)
  [ "$CI" = 1 ] || [ -n "${KORVANE_DISCOVERY_ONLY_KORVANE:-}" ] || CPS+=(gupnp)
fi
WINDOW=$((MX + 3))
RESULTS=$WORK/results
: >"$RESULTS"
# Datagrams the kernel dropped for a full receive buffer in this namespace
# (the lights' namespaces count their own).
rcvbuf_errors() { awk '/^Udp:/ { if (!h) { for (i = 1; i <= NF; i++) if ($i == "RcvbufErrors") c = i; h = 1 } else print $c }' /proc/net/snmp; }
run_cp() {
  local before after line
  before=$(rcvbuf_errors)
  case "$1" in
    korvane) line=$(cd "$WORK" && "$BIN/korvane_search" 10.77.0.1 "$TARGET" "$MX" "$LIGHTS" 2>"$WORK/cp.err") ;;
    gssdp) line=$("$BIN/gupnp_search" br0 ssdp "$TARGET" "$MX" "$LIGHTS" "$WINDOW" 2>"$WORK/cp.err") ;;
    gupnp) line=$("$BIN/gupnp_search" br0 proxy "$TARGET" "$MX" "$LIGHTS" "$WINDOW" 2>"$WORK/cp.err") ;;
  esac || true
  after=$(rcvbuf_errors)
  line=$(echo "$line" | grep '^RESULT' || echo "RESULT cp=$1 found=0 expected=$LIGHTS last_ms=0 goal_found=0 results=0 end_ms=0")
  # Jobs the library's receive pool refused ("too many jobs").
  echo "$line kernel_drops=$((after - before)) pool_refusals=$(grep -o 'too many jobs' "$WORK/cp.err" | wc -l)" |
    tee -a "$RESULTS"
  sleep 2  # late answers of this search die away before the next one
}
echo "discovery: $LIGHTS lights, target $TARGET, MX $MX, $ROUNDS round(s); goal: all within $((MX + 1)) s"
for round in $(seq 1 "$ROUNDS"); do
  # Alternate the order between rounds.
  if [ $((round % 2)) = 1 ]; then order=("${CPS[@]}"); else
    order=(); for ((k = ${#CPS[@]} - 1; k >= 0; k--)); do order+=("${CPS[k]}"); done; fi
  for cp in "${order[@]}"; do run_cp "$cp"; done
done

awk -v lights="$LIGHTS" -v mx="$MX" '
  function median(list, n,   i, j, t, a) {
    split(list, a, " "); n = 0; for (i in a) n++
    for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (a[j] < a[i]) { t = a[i]; a[i] = a[j]; a[j] = t }
    return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
  }
  {
    for (i = 2; i <= NF; i++) { split($i, kv, "="); f[kv[1]] = kv[2] }
    cp = f["cp"]; order[cp] = order[cp] ? order[cp] : ++ncp; names[order[cp]] = cp
    found[cp] = found[cp] " " f["found"]; last[cp] = last[cp] " " f["last_ms"]
    goal[cp] = goal[cp] " " f["goal_found"]; results[cp] = results[cp] " " f["results"]
    drops[cp] += f["kernel_drops"]; refused[cp] += f["pool_refusals"]; rounds[cp]++
  }
  END {
    printf "\n%-8s %14s %16s %18s %9s %13s\n", "cp", "found (median)", "last answer, ms",
           "found within " (mx + 1) " s", "results", "kernel drops"
    for (k = 1; k <= ncp; k++) {
      cp = names[k]
      fm[cp] = median(found[cp]); lm[cp] = median(last[cp]); gm[cp] = median(goal[cp])
      printf "%-8s %7d / %-4d %16.0f %11d / %-4d %9d %13.0f\n", cp, fm[cp], lights, lm[cp], gm[cp],
             lights, median(results[cp]), drops[cp] / rounds[cp]
    }
    for (k = 2; k <= ncp; k++) {
      cp = names[k]
      if (lm[cp] > 0 && fm[cp] > 0)
        printf "korvane / %s: share found %.2f, time until the last answer %.2f\n", cp,
               fm["korvane"] / fm[cp], lm["korvane"] / lm[cp]
    }
    printf "jobs the library'"'"'s receive pool refused: %d\n", refused["korvane"]
  }' "$RESULTS"

if [ "$CI" = 1 ]; then
  awk -v lights="$LIGHTS" '$2 == "cp=korvane" { for (i = 2; i <= NF; i++) { split($i, kv, "="); if (kv[1] == "found" && kv[2] != lights) bad = 1 } ; seen = 1 }
       END { exit (seen && !bad) ? 0 : 1 }' "$RESULTS" ||
    { echo "the library's control point did not find every light" >&2; exit 1; }
fi

#!/bin/bash
# Footprint of a device: the threads and the resident set of the library's
# BinaryLight (examples/binary-light, the SOAP benchmark's build) at idle,
# and again once a load has passed: SOAP calls at 16 connections, the
# description at 64 connections, 1000 connections at once, and 50
# subscriptions whose callback answers their events (the threads after the
# load are those of a device with subscribers).  On loopback inside a
# private network namespace.
#
# Usage: bench/footprint/run.sh [--compare NAME=LIBDIR]...
#   --compare  also measure the light with the libkorvane.so found in LIBDIR
#              (a copy of another build) as NAME: before/after in one run
# Environment: FOOTPRINT_ENV, assignments given to the lights (for example
# MALLOC_ARENA_MAX=1).
# Prints one line per light: threads and VmRSS (kB) at idle, threads, VmRSS
# and VmHWM after the load.  Needs root (or a user namespace), wrk, curl and
# the bench preset's programs (built here).
set -euo pipefail

SRC=$(cd "$(dirname "$0")/../.." && pwd)
BIN=$SRC/build/bench
COMPARE=()
while [ $# -gt 0 ]; do
  case "$1" in
    --compare) COMPARE+=("$2"); shift 2 ;;
    *) sed -n '2,18p' "$0" >&2; exit 2 ;;
  esac
done

if [ -z "${KORVANE_BENCH_NETNS:-}" ]; then
  for tool in wrk curl unshare ip; do
    command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 2; }
  done
  (cd "$SRC" && cmake --preset bench >/dev/null &&
     cmake --build --preset bench -j6 --target soap_binary_light >/dev/null)
  args=()
  for c in "${COMPARE[@]}"; do args+=(--compare "$c"); done
  if [ "$(id -u)" = 0 ]; then
    exec unshare --net -- env KORVANE_BENCH_NETNS=1 "$0" "${args[@]}"
  fi
  exec unshare --user --map-root-user --net -- env KORVANE_BENCH_NETNS=1 "$0" "${args[@]}"
fi

ip link set lo up
ip link set lo multicast on
ulimit -n 65536 2>/dev/null || true

WORK=$(mktemp -d /tmp/korvane-footprint-XXXXXX)
PID=
cleanup() {
  [ -n "$PID" ] && { kill -TERM "$PID" 2>/dev/null || true; wait "$PID" 2>/dev/null || true; }
  [ -n "${SINK_PID:-}" ] && kill "$SINK_PID" 2>/dev/null
  rm -rf "$WORK"
}
trap cleanup EXIT

# The subscribers' callback: answers every NOTIFY 200.
python3 - "$WORK/sink-port" <<'PY' &
import http.server, sys, threading
class H(http.server.BaseHTTPRequestHandler):
    def do_NOTIFY(self):
        self.rfile.read(int(self.headers.get('Content-Length', 0)))
        self.send_response(200); self.send_header('Content-Length', '0'); self.end_headers()
    def log_message(self, *a): pass
srv = http.server.ThreadingHTTPServer(('127.0.0.1', 0), H)
open(sys.argv[1], 'w').write(str(srv.server_address[1]))
srv.serve_forever()
PY
SINK_PID=$!
for _ in $(seq 1 50); do [ -s "$WORK/sink-port" ] && break; sleep 0.1; done
SINK_PORT=$(cat "$WORK/sink-port")

WEB=$SRC/examples/binary-light/web
CONTROL=/upnp/control/SwitchPower1
EVENT=/upnp/event/SwitchPower1

# field <pid> <name>: a value of /proc/<pid>/status (first number).
field() { awk -v k="$2:" '$1 == k { print $2; exit }' "/proc/$1/status"; }

NAMES=(korvane)
LIBS=("")
for c in "${COMPARE[@]}"; do NAMES+=("${c%%=*}"); LIBS+=("${c#*=}"); done
printf '%-12s %12s %12s  %12s %12s %12s\n' light threads-idle rss-idle-kB threads-after rss-after-kB hwm-kB
port=49300
for i in "${!NAMES[@]}"; do
  name=${NAMES[$i]}
  mkdir -p "$WORK/$name"
  (cd "$WORK/$name" && exec env ${FOOTPRINT_ENV:-} ${LIBS[$i]:+LD_LIBRARY_PATH=${LIBS[$i]}} \
     "$BIN/bench/soap/soap_binary_light" --port "$port" --web "$WEB" >"$WORK/$name/out" 2>&1) &
  PID=$!
  for _ in $(seq 1 100); do grep -q 'ready$' "$WORK/$name/out" && break; sleep 0.1; done
  grep -q 'ready$' "$WORK/$name/out" || { echo "$name light did not start:" >&2; cat "$WORK/$name/out" >&2; exit 1; }
  sleep 3
  t_idle=$(field "$PID" Threads); r_idle=$(field "$PID" VmRSS)
  url="http://127.0.0.1:$port"
  SOAP_ACTION=mixed wrk -t4 -c16 -d3s -H 'Connection: close' -s "$SRC/bench/soap/soap.lua" \
    "$url$CONTROL" >/dev/null 2>&1 || true
  wrk -t4 -c64 -d3s -H 'Connection: close' "$url/description.xml" >/dev/null 2>&1 || true
  wrk -t4 -c1000 -d3s -H 'Connection: close' "$url/description.xml" >/dev/null 2>&1 || true
  for n in $(seq 1 50); do
    curl -s -o /dev/null -X SUBSCRIBE -H "CALLBACK: <http://127.0.0.1:$SINK_PORT/$n>" -H 'NT: upnp:event' \
      -H 'TIMEOUT: Second-300' "$url$EVENT" || true
  done
  sleep 3
  t_after=$(field "$PID" Threads); r_after=$(field "$PID" VmRSS); hwm=$(field "$PID" VmHWM)
  printf '%-12s %12s %12s  %12s %12s %12s\n' "$name" "$t_idle" "$r_idle" "$t_after" "$r_after" "$hwm"
  kill -TERM "$PID" 2>/dev/null || true
  wait "$PID" 2>/dev/null || true
  PID=
  port=$((port + 100))
done

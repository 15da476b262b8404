#!/bin/bash
# SOAP benchmark: the library's BinaryLight (examples/binary-light) beside a
# GUPnP 1.6 light (tests/peers gupnp_light) serving the same description and
# service description, on loopback inside a private network namespace.
#
#   device side    wrk POSTs GetStatus, SetTarget or both by turns (soap.lua)
#                  with "Connection: close" at 1, 16 and 64 connections;
#                  requests/s and the 50th and 99th latency percentiles; also
#                  the description GET at 16 connections and one keep-alive
#                  connection (for information: the library closes every
#                  connection after its answer).
#   control point  N SOAP round trips at 1 and 16 concurrent callers: the
#                  library's control point (korvane_calls, UpnpSendAction on
#                  threads) to the library's light beside the GUPnP control
#                  point (gupnp_ctrlpt call) to the GUPnP light, and crossed.
#
# Every figure is the median of alternating rounds (the order of the two
# sides turns over every round); the servers run on their own CPUs and the
# clients on others (taskset), and the ratios Korvane / GUPnP are printed.
#
# Usage: bench/soap/run.sh [--quick] [-d SECONDS] [-r ROUNDS] [--device|--cp]
#                          [--action GetStatus|SetTarget|mixed]
#                          [--compare NAME=LIBDIR]...
#   --quick    one short round of each (a smoke run)
#   -d         seconds per wrk run (default 5)
#   -r         rounds (default 3)
#   --device / --cp   only the device side / only the control point side
#   --action   what the device side POSTs (default mixed)
#   --tests    only these device tests (of soap-c1 soap-c16 soap-c64 desc-c16
#              keepalive-c1; a quoted list)
#   --compare  also run the library's light with the libkorvane.so found in
#              LIBDIR (a copy of another build), as NAME, in the same rounds:
#              before/after figures of a change in one run
# Environment: BENCH_SERVER_CPUS, BENCH_CLIENT_CPUS (taskset lists; default:
# two CPUs for the servers and four others for the clients, taken from the
# end of the CPUs this shell may use; no pinning with fewer than six).
# Verdict lines (met / not met) hold each light of the library at one
# caller against the ceiling (nginx, below: at least 0.9 of it) and its 99th
# latency percentile at 16 callers against the GUPnP light's (no higher).
# The last lines are "RESULT name value goal" for bench/run-all.sh.
# Needs root (or a user namespace), wrk and the bench preset's programs
# (built here).
set -euo pipefail

SRC=$(cd "$(dirname "$0")/../.." && pwd)
DURATION=5
ROUNDS=3
QUICK=0
PARTS=both
ACTION=mixed
COMPARE=()
TESTS="soap-c1 soap-c16 soap-c64 desc-c16 keepalive-c1"
while [ $# -gt 0 ]; do
  case "$1" in
    --quick) QUICK=1; shift ;;
    -d) DURATION=$2; shift 2 ;;
    -r) ROUNDS=$2; shift 2 ;;
    --device) PARTS=device; shift ;;
    --cp) PARTS=cp; shift ;;
    --action) ACTION=$2; shift 2 ;;
    --compare) COMPARE+=("$2"); shift 2 ;;
    --tests) TESTS=$2; shift 2 ;;
    *) sed -n '2,42p' "$0" >&2; exit 2 ;;
  esac
done
if [ "$QUICK" = 1 ]; then DURATION=2; ROUNDS=1; fi
BIN=$SRC/build/bench

if [ -z "${KORVANE_BENCH_NETNS:-}" ]; then
  for tool in wrk unshare ip; do
    command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 2; }
  done
  (cd "$SRC" && cmake --preset bench >/dev/null &&
     cmake --build --preset bench -j6 --target soap_binary_light korvane_calls gupnp_light \
       gupnp_ctrlpt >/dev/null)
  args=(-d "$DURATION" -r "$ROUNDS" --action "$ACTION" --tests "$TESTS")
  [ "$QUICK" = 1 ] && args+=(--quick)
  [ "$PARTS" = device ] && args+=(--device)
  [ "$PARTS" = cp ] && args+=(--cp)
  for c in "${COMPARE[@]}"; do args+=(--compare "$c"); done
  if [ "$(id -u)" = 0 ]; then
    exec unshare --net -- env KORVANE_BENCH_NETNS=1 "$0" "${args[@]}"
  fi
  exec unshare --user --map-root-user --net -- env KORVANE_BENCH_NETNS=1 "$0" "${args[@]}"
fi

# --- inside the private namespace -------------------------------------------
ip link set lo up
ip link set lo multicast on
# Room for the GUPnP light's connections left in CLOSE-WAIT (start_gupnp).
ulimit -n 65536 2>/dev/null || ulimit -n "$(ulimit -Hn)" 2>/dev/null || true

WORK=$(mktemp -d /tmp/korvane-soapbench-XXXXXX)
PIDS=()
cleanup() {
  for pid in "${PIDS[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${PIDS[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$WORK"
}
trap cleanup EXIT

# CPUs: servers and clients apart.
cpus=$(taskset -cp $$ 2>/dev/null | sed 's/.*: //' | tr ',' '\n' |
  awk -F- '{ if (NF == 2) for (i = $1; i <= $2; i++) print i; else print $1 }')
ncpu=$(echo "$cpus" | wc -l)
if [ -n "${BENCH_SERVER_CPUS:-}" ] && [ -n "${BENCH_CLIENT_CPUS:-}" ]; then
  SERVER_PIN=(taskset -c "$BENCH_SERVER_CPUS"); CLIENT_PIN=(taskset -c "$BENCH_CLIENT_CPUS")
elif [ "$ncpu" -ge 6 ]; then
  s=$(echo "$cpus" | tail -n 6 | head -n 2 | paste -sd,)
  c=$(echo "$cpus" | tail -n 4 | paste -sd,)
  SERVER_PIN=(taskset -c "$s"); CLIENT_PIN=(taskset -c "$c")
else
  SERVER_PIN=(); CLIENT_PIN=()
fi
echo "soap: servers on CPUs ${SERVER_PIN[2]:-any}, clients on ${CLIENT_PIN[2]:-any};" \
  "$(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg); $ROUNDS round(s) of ${DURATION} s"

WEB=$SRC/examples/binary-light/web
CONTROL=/upnp/control/SwitchPower1
# The library's lights: "korvane" with the bench build's library, then the
# --compare ones.
K_NAMES=(korvane)
K_LIBS=("")
for c in "${COMPARE[@]}"; do K_NAMES+=("${c%%=*}"); K_LIBS+=("${c#*=}"); done
declare -A PORT DESC
port=49200
for i in "${!K_NAMES[@]}"; do
  name=${K_NAMES[$i]}
  mkdir -p "$WORK/$name"
  (cd "$WORK/$name" && exec env ${K_LIBS[$i]:+LD_LIBRARY_PATH=${K_LIBS[$i]}} "${SERVER_PIN[@]}" \
     "$BIN/bench/soap/soap_binary_light" --port "$port" --web "$WEB" >"$WORK/$name/out" 2>&1) &
  PIDS+=($!)
  PORT[$name]=$port
  DESC[$name]=/description.xml
  port=$((port + 100))
done
# start_gupnp: (re)starts the GUPnP light.  It is started again before the
# library's control point calls it: GUPnP leaves every connection that a
# client closed without "Connection: close" in CLOSE-WAIT, so that after
# as many calls as it has descriptors it accepts no more.
GUPNP_PID=
declare -A SERVED RSS_IDLE RSS_END
start_gupnp() {
  if [ -n "$GUPNP_PID" ]; then
    exec 7>&-
    kill -TERM "$GUPNP_PID" 2>/dev/null || true
    wait "$GUPNP_PID" 2>/dev/null || true
  fi
  rm -f "$WORK/gupnp.in"
  mkfifo "$WORK/gupnp.in"
  "${SERVER_PIN[@]}" "$BIN/tests/peers/gupnp_light" --dir "$WEB" --port 49900 \
    <"$WORK/gupnp.in" >"$WORK/gupnp.out" 2>&1 &
  GUPNP_PID=$!
  PIDS+=($!)
  SERVED[gupnp]=0
  exec 7>"$WORK/gupnp.in"  # held open: the light reads commands from it
  for _ in $(seq 1 100); do grep -q '^ready ' "$WORK/gupnp.out" && break; sleep 0.1; done
  grep -q '^ready ' "$WORK/gupnp.out" || { echo "gupnp_light did not start:" >&2; cat "$WORK/gupnp.out" >&2; exit 1; }
}
start_gupnp
PORT[gupnp]=49900
DESC[gupnp]=$(awk '/^ready / { sub(/^http:\/\/[^/]*/, "", $2); print $2; exit }' "$WORK/gupnp.out")
for name in "${K_NAMES[@]}"; do
  for _ in $(seq 1 100); do grep -q 'ready$' "$WORK/$name/out" && break; sleep 0.1; done
  grep -q 'ready$' "$WORK/$name/out" || { echo "$name light did not start:" >&2; cat "$WORK/$name/out" >&2; exit 1; }
done
SERVERS=(gupnp "${K_NAMES[@]}")

# The client's ceiling at one connection: nginx with one worker on the
# servers' CPUs answering a file as long as a SOAP answer (when nginx is
# there).  No UPnP server can beat it by much under the same wrk.
NGINX=0
if command -v nginx >/dev/null && [ "$PARTS" != cp ] && [[ " $TESTS " == *" soap-c1 "* ]]; then
  mkdir -p "$WORK/nginx/root"
  chmod 755 "$WORK" "$WORK/nginx" "$WORK/nginx/root"
  head -c 500 /dev/zero | tr '\0' x >"$WORK/nginx/root/answer.xml"
  chmod 644 "$WORK/nginx/root/answer.xml"
  cat >"$WORK/nginx/nginx.conf" <<EOF
worker_processes 1;
daemon off;
pid $WORK/nginx/nginx.pid;
error_log $WORK/nginx/error.log warn;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path $WORK/nginx/body;
  proxy_temp_path $WORK/nginx/proxy;
  fastcgi_temp_path $WORK/nginx/fastcgi;
  uwsgi_temp_path $WORK/nginx/uwsgi;
  scgi_temp_path $WORK/nginx/scgi;
  server { listen 127.0.0.1:49950; root $WORK/nginx/root; }
}
EOF
  "${SERVER_PIN[@]}" nginx -c "$WORK/nginx/nginx.conf" -p "$WORK/nginx" >/dev/null 2>&1 &
  PIDS+=($!)
  PORT[nginx]=49950
  DESC[nginx]=/answer.xml
  for _ in $(seq 1 50); do curl -s -o /dev/null "http://127.0.0.1:49950/answer.xml" && { NGINX=1; break; }; sleep 0.1; done
fi

RESULTS=$WORK/results
: >"$RESULTS"

# to_ms <wrk latency text> -> milliseconds
to_ms() { awk -v t="$1" 'BEGIN { v = t; u = t; sub(/[a-z]+$/, "", v); sub(/^[0-9.]+/, "", u);
  if (u == "us") v /= 1000; else if (u == "s") v *= 1000; else if (u == "m") v *= 60000; printf "%.3f", v }'; }

# run_wrk <server> <test> <connections> [soap|get|keepalive]
run_wrk() {
  local server=$1 test=$2 conns=$3 kind=$4 threads=4 out=$WORK/wrk.out
  [ "$conns" -lt "$threads" ] && threads=$conns
  local url=http://127.0.0.1:${PORT[$server]}
  case "$kind" in
    soap) SOAP_ACTION=$ACTION "${CLIENT_PIN[@]}" wrk -t"$threads" -c"$conns" -d"${DURATION}s" --latency \
            -s "$SRC/bench/soap/soap.lua" "$url$CONTROL" >"$out" 2>&1 || true ;;
    keepalive) SOAP_ACTION=$ACTION SOAP_KEEPALIVE=1 "${CLIENT_PIN[@]}" wrk -t"$threads" -c"$conns" \
            -d"${DURATION}s" --latency -s "$SRC/bench/soap/soap.lua" "$url$CONTROL" >"$out" 2>&1 || true ;;
    get) "${CLIENT_PIN[@]}" wrk -t"$threads" -c"$conns" -d"${DURATION}s" --latency \
            -H 'Connection: close' "$url${DESC[$server]}" >"$out" 2>&1 || true ;;
  esac
  local rps p50 p99 bad
  rps=$(awk '/^Requests\/sec:/ { print $2 }' "$out")
  p50=$(awk '$1 == "50%" { print $2 }' "$out")
  p99=$(awk '$1 == "99%" { print $2 }' "$out")
  bad=$(awk '/Non-2xx/ { print $5 }' "$out")
  [ -n "$bad" ] && echo "  ($server $test: $bad answers not 2xx)" >&2
  if [ -z "$rps" ]; then
    # Left out of the medians, counted apart (a server that stops accepting).
    echo "  wrk gave no figures for $server $test: $(head -c 200 "$out")" >&2
    echo "fail $test $server" >>"$RESULTS"
    return 0
  fi
  echo "dev $test $server $rps $(to_ms "${p50:-0us}") $(to_ms "${p99:-0us}")" >>"$RESULTS"
  local served
  served=$(awk '/requests in/ { print $1; exit }' "$out")
  SERVED[$server]=$(( ${SERVED[$server]:-0} + ${served:-0} ))
}

# run_cp <pair: client-device> <concurrency> <calls>
run_cp() {
  local pair=$1 conc=$2 calls=$3 client=${1%-*} device=${1#*-} line
  local url=http://127.0.0.1:${PORT[$device]}$CONTROL
  [ "$pair" = korvane-gupnp ] && start_gupnp
  if [ "$client" = korvane ]; then
    line=$("${CLIENT_PIN[@]}" "$BIN/bench/soap/korvane_calls" --action mixed "$url" "$calls" "$conc" \
             2>"$WORK/cp.err" | grep '^calls ') || true
  else
    line=$("${CLIENT_PIN[@]}" "$BIN/tests/peers/gupnp_ctrlpt" --action mixed --timeout 120 call \
             "$url" "$calls" "$conc" 2>"$WORK/cp.err" | grep '^calls ') || true
  fi
  if [ -z "$line" ]; then
    echo "  $pair at $conc gave no figures: $(head -c 300 "$WORK/cp.err")" >&2
    line="calls 0 errors 0 seconds 0 rate 0 latency-ms p50 0 p90 0 p99 0 max 0"
  fi
  # calls N errors E seconds S rate R latency-ms p50 A p90 B p99 C max D
  echo "$line" | awk -v p="$pair" -v c="$conc" '{ print "cp c" c, p, $8, $11, $15, $4 }' >>"$RESULTS"
}

# Rounds: the order of the servers (and pairs) turns over every round.
order_of() {  # order_of <round> <items...>
  local r=$1; shift
  if [ $((r % 2)) = 1 ]; then echo "$@"; else echo "$@" | tr ' ' '\n' | tac | tr '\n' ' '; fi
}
# rss_kb <pid>: the process's resident set in KiB.
rss_kb() { awk '/^VmRSS:/ { print $2 }' "/proc/$1/status" 2>/dev/null || echo 0; }
RSS_IDLE[korvane]=$(rss_kb "${PIDS[0]}")
RSS_IDLE[gupnp]=$(rss_kb "$GUPNP_PID")
for round in $(seq 1 "$ROUNDS"); do
  if [ "$PARTS" != cp ]; then
    for test in $TESTS; do
      conns=${test##*-c}
      case "$test" in soap-*) kind=soap ;; desc-*) kind=get ;; *) kind=keepalive ;; esac
      for server in $(order_of "$round" "${SERVERS[@]}"); do run_wrk "$server" "$test" "$conns" "$kind"; done
      # The ceiling right beside the figures it is held against.
      if [ "$test" = soap-c1 ] && [ "$NGINX" = 1 ]; then run_wrk nginx ceiling-c1 1 get; fi
    done
    if [ "$round" = "$ROUNDS" ]; then
      RSS_END[korvane]=$(rss_kb "${PIDS[0]}")
      RSS_END[gupnp]=$(rss_kb "$GUPNP_PID")
    fi
  fi
  if [ "$PARTS" != device ]; then
    for conc in 1 16; do
      calls=$([ "$QUICK" = 1 ] && echo $((conc * 100 + 400)) || echo $((conc * 500 + 2500)))
      for pair in $(order_of "$round" korvane-korvane gupnp-gupnp korvane-gupnp gupnp-korvane); do
        run_cp "$pair" "$conc" "$calls"
      done
    done
  fi
done

awk -v names="${K_NAMES[*]}" '
  function median(list,   a, n, i, j, t) {
    n = split(list, a, " ")
    for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (a[j] + 0 < a[i] + 0) { t = a[i]; a[i] = a[j]; a[j] = t }
    return n == 0 ? 0 : (n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2)
  }
  function ratio(a, b) { return b > 0 ? sprintf("%.2f", a / b) : "-" }
  $1 == "dev" { k = $2 SUBSEP $3; rps[k] = rps[k] " " $4; p50[k] = p50[k] " " $5; p99[k] = p99[k] " " $6
                if (!($2 in seen)) { seen[$2] = 1; tests[++nt] = $2 } }
  $1 == "fail" { failed[$2 SUBSEP $3]++; nfail++ }
  $1 == "cp" { k = $2 SUBSEP $3; rate[k] = rate[k] " " $4; cp99[k] = cp99[k] " " $6; err[k] += $7
               if (!($2 in cseen)) { cseen[$2] = 1; levels[++nl] = $2 } }
  END {
    n = split(names, kn, " ")
    if (nt > 0) {
      printf "\ndevice side (requests/s, latency ms; medians)\n"
      printf "%-14s %10s", "test", "gupnp"
      for (i = 1; i <= n; i++) printf " %10s %6s", kn[i], "ratio"
      printf "   %8s", "p99 gupnp"
      for (i = 1; i <= n; i++) printf " %8s", "p99 " kn[i]
      printf "\n"
      for (t = 1; t <= nt; t++) {
        if (tests[t] == "ceiling-c1") continue
        g = median(rps[tests[t] SUBSEP "gupnp"])
        printf "%-14s %10.0f", tests[t], g
        for (i = 1; i <= n; i++) { v = median(rps[tests[t] SUBSEP kn[i]]); printf " %10.0f %6s", v, ratio(v, g) }
        printf "   %9.2f", median(p99[tests[t] SUBSEP "gupnp"])
        for (i = 1; i <= n; i++) printf " %8.2f", median(p99[tests[t] SUBSEP kn[i]])
        printf "\n"
      }
    }
    if (nl > 0) {
      printf "\ncontrol point round trips (calls/s, medians; client-device)\n"
      printf "%-6s %12s %12s %12s %12s %8s %8s %8s\n", "level", "gupnp-gupnp", "korvane-korv",
             "korvane-gupn", "gupnp-korvan", "pair", "p99 g-g", "p99 k-k"
      for (l = 1; l <= nl; l++) {
        L = levels[l]
        gg = median(rate[L SUBSEP "gupnp-gupnp"]); kk = median(rate[L SUBSEP "korvane-korvane"])
        kg = median(rate[L SUBSEP "korvane-gupnp"]); gk = median(rate[L SUBSEP "gupnp-korvane"])
        printf "%-6s %12.0f %12.0f %12.0f %12.0f %8s %8.2f %8.2f\n", L, gg, kk, kg, gk, ratio(kk, gg),
               median(cp99[L SUBSEP "gupnp-gupnp"]), median(cp99[L SUBSEP "korvane-korvane"])
      }
    }
    if (nfail > 0) {
      printf "runs that gave no figures (left out of the medians):"
      for (k in failed) { split(k, kf, SUBSEP); printf " %s %s x%d;", kf[2], kf[1], failed[k] }
      printf "\n"
    }
    c = median(rps["ceiling-c1" SUBSEP "nginx"])
    if (c > 0)
      printf "ceiling at 1 connection: nginx (one worker) answers a 500-byte file %.0f times/s, %.2f x the GUPnP light\n",
             c, c / median(rps["soap-c1" SUBSEP "gupnp"])
    # The verdicts: one caller against the ceiling (>= 0.9 of it), the 99th
    # percentile at 16 callers against that of GUPnP (no higher).
    printf "\n"
    for (i = 1; i <= n; i++) {
      v = median(rps["soap-c1" SUBSEP kn[i]])
      if (c > 0 && v > 0)
        printf "verdict: %s at 1 caller answers %.0f/s, %.2f x the ceiling (goal >= 0.90): %s\n",
               kn[i], v, v / c, (v / c >= 0.9 ? "met" : "not met")
      g99 = median(p99["soap-c16" SUBSEP "gupnp"]); v99 = median(p99["soap-c16" SUBSEP kn[i]])
      if (g99 > 0 && v99 > 0)
        printf "verdict: %s p99 at 16 callers %.2f ms, GUPnP %.2f ms, %.2f x (goal <= 1.00): %s\n",
               kn[i], v99, g99, v99 / g99, (v99 <= g99 ? "met" : "not met")
    }
    printf "\n"
    v = median(rps["soap-c1" SUBSEP "korvane"])
    if (c > 0 && v > 0) printf "RESULT soap-close-1-vs-ceiling %.2f >=0.9\n", v / c
    for (t = 1; t <= nt; t++) {
      if (tests[t] !~ /^soap-c/) continue
      g = median(rps[tests[t] SUBSEP "gupnp"]); v = median(rps[tests[t] SUBSEP "korvane"])
      printf "RESULT soap-close-%s %s >=2\n", substr(tests[t], 6), ratio(v, g)
      if (tests[t] == "soap-c16")
        printf "RESULT soap-p99-c16-vs-gupnp %s <=1\n", ratio(median(p99[tests[t] SUBSEP "korvane"]), median(p99[tests[t] SUBSEP "gupnp"]))
    }
    for (l = 1; l <= nl; l++) {
      L = levels[l]
      printf "RESULT cp-pair-%s %s >=2\n", L, ratio(median(rate[L SUBSEP "korvane-korvane"]), median(rate[L SUBSEP "gupnp-gupnp"]))
    }
  }' "$RESULTS"
echo "resident set, KiB: idle korvane ${RSS_IDLE[korvane]} gupnp ${RSS_IDLE[gupnp]}"
if [ -n "${RSS_END[korvane]:-}" ]; then
  echo "  after the device side: korvane ${RSS_END[korvane]} (${SERVED[korvane]} requests served)," \
    "gupnp ${RSS_END[gupnp]} (${SERVED[gupnp]} requests since it was last started)"
  awk -v k="${RSS_END[korvane]}" -v g="${RSS_END[gupnp]}" \
    'BEGIN { if (g > 0) printf "RESULT rss-after-requests %.2f <=0.5\n", k / g }'
fi
awk -v k="${RSS_IDLE[korvane]}" -v g="${RSS_IDLE[gupnp]}" \
  'BEGIN { if (g > 0) printf "RESULT rss-idle-soap-lights %.2f <=0.5\n", k / g }'

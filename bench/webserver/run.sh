#!/bin/bash
# Web server benchmark: Korvane's web server beside nginx, on loopback inside
# a private network namespace, serving the same 2 KB document and the same
# 1 MB file to wrk with "Connection: close" at 16 and 64 connections, and the
# 2 KB document at 1000 connections too (beyond what the device takes at
# once: its refusals are answers, 503, counted among the requests and listed
# with the errors).
#
# Usage: bench/webserver/run.sh [seconds per run, default 5]
#
# Builds the production library (preset bench) and a logging build of the
# same program (build/bench-logging), then prints requests/s and MB/s of
# every configuration (the better of two alternating rounds for nginx and
# the production build) and the ratios Korvane / nginx.  Needs root (for the namespace),
# wrk and nginx (Debian: apt-get install -y wrk nginx-light).
set -euo pipefail

DURATION=${1:-5}
SRC=$(cd "$(dirname "$0")/../.." && pwd)

if [ -z "${KORVANE_BENCH_NETNS:-}" ]; then
  for tool in wrk nginx unshare ip; do
    command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 2; }
  done
  (cd "$SRC" && cmake --preset bench >/dev/null &&
     cmake --build --preset bench -j6 --target korvane_web_bench_server >/dev/null)
  cmake -S "$SRC" -B "$SRC/build/bench-logging" -DCMAKE_BUILD_TYPE=Release -DKORVANE_DEBUG_LOG=ON \
    -DKORVANE_BUILD_TESTS=OFF -DKORVANE_BUILD_EXAMPLES=OFF -DKORVANE_BUILD_BENCH=ON >/dev/null
  cmake --build "$SRC/build/bench-logging" -j6 --target korvane_web_bench_server >/dev/null
  exec unshare --net -- env KORVANE_BENCH_NETNS=1 "$0" "$@"
fi

ip link set lo up
ip link set lo multicast on

WORK=$(mktemp -d /tmp/korvane-webbench-XXXXXX)
PIDS=()
cleanup() {
  for pid in "${PIDS[@]}"; do kill -INT "$pid" 2>/dev/null || true; done
  for pid in "${PIDS[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$WORK"
}
trap cleanup EXIT

mkdir -p "$WORK/root" "$WORK/nginx" "$WORK/run-prod" "$WORK/run-log"
chmod 755 "$WORK" "$WORK/root"  # nginx workers run as an unprivileged user
head -c 2048 /dev/urandom | base64 -w 0 | head -c 2048 > "$WORK/root/doc2k.html"
head -c 1048576 /dev/urandom > "$WORK/root/file1m.bin"
chmod 644 "$WORK/root/"*

NGINX_PORT=18080
cat > "$WORK/nginx/nginx.conf" <<EOF
worker_processes auto;
daemon off;
pid $WORK/nginx/nginx.pid;
error_log $WORK/nginx/error.log warn;
events { worker_connections 4096; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  types { text/html html; application/octet-stream bin; }
  client_body_temp_path $WORK/nginx/body;
  proxy_temp_path $WORK/nginx/proxy;
  fastcgi_temp_path $WORK/nginx/fastcgi;
  uwsgi_temp_path $WORK/nginx/uwsgi;
  scgi_temp_path $WORK/nginx/scgi;
  server {
    listen 127.0.0.1:$NGINX_PORT;
    root $WORK/root;
  }
}
EOF
nginx -c "$WORK/nginx/nginx.conf" -p "$WORK/nginx" &
PIDS+=($!)

# start_korvane <binary> <run dir>: starts a server (tracked for cleanup);
# wait_port <run dir> then echoes its port.
start_korvane() {
  local bin=$1 dir=$2
  (cd "$dir" && exec "$bin" "$WORK/root" "$dir/port" >/dev/null 2>"$dir/stderr") &
  PIDS+=($!)
}
wait_port() {
  local dir=$1
  for _ in $(seq 1 100); do
    [ -s "$dir/port" ] && { cat "$dir/port"; return 0; }
    sleep 0.1
  done
  echo "korvane server did not start: $(cat "$dir/stderr")" >&2
  return 1
}
start_korvane "$SRC/build/bench/bench/webserver/korvane_web_bench_server" "$WORK/run-prod"
PROD_PORT=$(wait_port "$WORK/run-prod")
start_korvane "$SRC/build/bench-logging/bench/webserver/korvane_web_bench_server" "$WORK/run-log"
LOG_PORT=$(wait_port "$WORK/run-log")

for _ in $(seq 1 50); do
  curl -s -o /dev/null "http://127.0.0.1:$NGINX_PORT/doc2k.html" && break
  sleep 0.1
done
for port in "$NGINX_PORT" "$PROD_PORT" "$LOG_PORT"; do
  cmp -s <(curl -s "http://127.0.0.1:$port/file1m.bin") "$WORK/root/file1m.bin" ||
    { echo "server on port $port does not serve the file correctly" >&2; exit 1; }
done

# run_wrk <port> <path> <connections> -> "requests_per_s mbytes_per_s"
run_wrk() {
  local port=$1 path=$2 conns=$3 threads=4
  [ "$conns" -lt "$threads" ] && threads=$conns
  wrk -t"$threads" -c"$conns" -d"${DURATION}s" -H 'Connection: close' --latency \
    "http://127.0.0.1:$port$path" > "$WORK/wrk.out" 2>&1 || true
  local rps bytes_line mbps
  rps=$(awk '/^Requests\/sec:/ {print $2}' "$WORK/wrk.out")
  bytes_line=$(awk '/^Transfer\/sec:/ {print $2}' "$WORK/wrk.out")
  mbps=$(echo "$bytes_line" | awk '{
    v = $1; u = $1; sub(/[0-9.]+/, "", u); sub(/[A-Za-z]+$/, "", v);
    if (u == "GB") v *= 1024; else if (u == "KB") v /= 1024; else if (u == "B") v /= 1048576;
    printf "%.1f", v }')
  local errors
  errors=$(awk '/Socket errors|Non-2xx/ {print}' "$WORK/wrk.out" | tr '\n' ' ')
  [ -n "$errors" ] && echo "  (port $port $path c=$conns: $errors)" >&2
  [ -z "$rps" ] && { echo "  wrk on port $port $path c=$conns gave no figures:" >&2; cat "$WORK/wrk.out" >&2; }
  echo "${rps:-0} ${mbps:-0}"
}

best() { awk -v a="$1" -v b="$2" 'BEGIN { print (a > b ? a : b) }'; }

printf '%-10s %5s  %12s %12s %12s  %8s %8s\n' document conns nginx korvane korvane-log ratio ratio-log
ok=1
for doc in doc2k.html file1m.bin; do
  conn_list="16 64"
  [ "$doc" = doc2k.html ] && conn_list="16 64 1000"
  for conns in $conn_list; do
    # Two alternating rounds of nginx and Korvane, the better of each kept,
    # so that load from elsewhere on the machine hits both alike.
    read -r n_rps n_mbps <<<"$(run_wrk "$NGINX_PORT" "/$doc" "$conns")"
    read -r k_rps k_mbps <<<"$(run_wrk "$PROD_PORT" "/$doc" "$conns")"
    read -r n2_rps n2_mbps <<<"$(run_wrk "$NGINX_PORT" "/$doc" "$conns")"
    read -r k2_rps k2_mbps <<<"$(run_wrk "$PROD_PORT" "/$doc" "$conns")"
    n_rps=$(best "$n_rps" "$n2_rps"); n_mbps=$(best "$n_mbps" "$n2_mbps")
    k_rps=$(best "$k_rps" "$k2_rps"); k_mbps=$(best "$k_mbps" "$k2_mbps")
    read -r l_rps l_mbps <<<"$(run_wrk "$LOG_PORT" "/$doc" "$conns")"
    if [ "$doc" = doc2k.html ]; then
      unit="req/s"; n=$n_rps; k=$k_rps; l=$l_rps; target=0.5
    else
      unit="MB/s"; n=$n_mbps; k=$k_mbps; l=$l_mbps; target=0.7
    fi
    ratio=$(awk -v a="$k" -v b="$n" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')
    ratio_log=$(awk -v a="$l" -v b="$n" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')
    printf '%-10s %5s  %12s %12s %12s  %8s %8s  (%s, target >= %s)\n' \
      "$doc" "$conns" "$n" "$k" "$l" "$ratio" "$ratio_log" "$unit" "$target"
    awk -v r="$ratio" -v t="$target" 'BEGIN { exit !(r >= t) }' || ok=0
  done
done
if [ "$ok" = 1 ]; then
  echo "production build meets every target"
else
  echo "production build misses a target"
fi

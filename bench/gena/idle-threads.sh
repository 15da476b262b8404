#!/bin/bash
# Threads of an idle device process: the library's light (gena_light) is
# started, counted, given one subscriber (whose callback answers 200) and a
# change of Status, then counted again once it is idle.  On loopback inside
# a private network namespace.
#
# Usage: bench/gena/idle-threads.sh [BUILD-DIR]   (default: build/bench)
# Prints "threads idle=N subscribed=M".
set -euo pipefail

SRC=$(cd "$(dirname "$0")/../.." && pwd)
BIN=${1:-$SRC/build/bench}
if [ -z "${KORVANE_BENCH_NETNS:-}" ]; then
  if [ "$(id -u)" = 0 ]; then
    exec unshare --net -- env KORVANE_BENCH_NETNS=1 "$0" "$BIN"
  fi
  exec unshare --user --map-root-user --net -- env KORVANE_BENCH_NETNS=1 "$0" "$BIN"
fi
ip link set lo up
ip link set lo multicast on
WORK=$(mktemp -d /tmp/korvane-idlethreads-XXXXXX)
trap 'kill "$light" 2>/dev/null; rm -rf "$WORK"' EXIT
mkfifo "$WORK/in"
"$BIN/bench/gena/gena_light" --ip 127.0.0.1 --web "$SRC/examples/binary-light/web" \
  <"$WORK/in" >"$WORK/out" 2>/dev/null &
light=$!
exec 3>"$WORK/in"
for _ in $(seq 200); do grep -q '^ready' "$WORK/out" && break; sleep 0.1; done
grep -q '^ready' "$WORK/out" || { echo "the light did not start" >&2; exit 1; }
url=$(sed -n 's/^ready //p' "$WORK/out")
sleep 1
idle=$(ls /proc/$light/task | wc -l)
python3 - "$url" <<'PY'
import http.server, socket, sys, threading, urllib.parse
u = urllib.parse.urlparse(sys.argv[1])
got = threading.Event()
class H(http.server.BaseHTTPRequestHandler):
    def do_NOTIFY(self):
        self.rfile.read(int(self.headers.get('Content-Length', 0)))
        self.send_response(200); self.send_header('Content-Length', '0'); self.end_headers()
        got.set()
    def log_message(self, *a): pass
srv = http.server.HTTPServer(('127.0.0.1', 0), H)
threading.Thread(target=srv.serve_forever, daemon=True).start()
s = socket.create_connection((u.hostname, u.port))
s.sendall(('SUBSCRIBE /upnp/event/SwitchPower1 HTTP/1.1\r\nHOST: %s:%d\r\n'
           'CALLBACK: <http://127.0.0.1:%d/>\r\nNT: upnp:event\r\nTIMEOUT: Second-1800\r\n\r\n'
           % (u.hostname, u.port, srv.server_address[1])).encode())
answer = s.recv(4096)
if not answer.startswith(b'HTTP/1.1 200'): sys.exit('subscribe failed')
if not got.wait(60): sys.exit('no initial event')
PY
echo toggle >&3
sleep 2
subscribed=$(ls /proc/$light/task | wc -l)
echo quit >&3
echo "threads idle=$idle subscribed=$subscribed"

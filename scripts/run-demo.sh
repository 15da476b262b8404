#!/usr/bin/env bash
# The demo: the sample BinaryLight device (examples/binary-light) and a real
# GUPnP control point (examples/binary-light/control_point.py) find each
# other, switch the light on and off and exchange events, inside a private
# network namespace of their own (nothing leaves the machine).
#
# Installs the missing Debian packages, builds the default preset, runs the
# demo and exits 0 when the control point did everything.  Every step is
# bounded in time.  Run as root (or with sudo available); without root it
# tries an unprivileged user namespace.
#
# Environment: KORVANE_JOBS (parallel build jobs, default 6).
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=$ROOT/build/default
PYTHON=/usr/bin/python3  # Debian's interpreter, the one with python3-gi

# Inside the namespace: lo with multicast, the control point first (so that
# the device's first announcement reaches it), then the device.
if [ "${1:-}" = "--inside" ]; then
  ip link set lo up
  ip link set lo multicast on
  log=$(mktemp -d /tmp/korvane-demo-XXXXXX)
  trap 'rm -rf "$log"' EXIT

  timeout 90 "$PYTHON" "$ROOT/examples/binary-light/control_point.py" --interface lo \
    --timeout 30 > >(tee "$log/cp.out") 2>"$log/cp.err" &
  cp=$!
  for _ in $(seq 1 200); do
    grep -q "control-point: ready" "$log/cp.out" 2>/dev/null && break
    kill -0 "$cp" 2>/dev/null || break
    sleep 0.1
  done
  if ! grep -q "control-point: ready" "$log/cp.out" 2>/dev/null; then
    echo "demo: the control point did not start" >&2
    cat "$log/cp.err" >&2
    exit 1
  fi

  # The library's debug build prints every received HTTP message on standard
  # output; only the device's own lines are shown.
  (cd "$log" && exec timeout 120 "$BUILD/examples/binary_light" --ip 127.0.0.1) \
    > >(grep --line-buffered "^binary-light:") 2>"$log/device.err" &
  device=$!

  status=0
  wait "$cp" || status=$?
  kill -INT "$device" 2>/dev/null || true
  for _ in $(seq 1 100); do
    kill -0 "$device" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$device" 2>/dev/null; then
    echo "demo: the device did not stop on SIGINT" >&2
    kill -KILL "$device" 2>/dev/null || true
    status=1
  fi
  device_status=0
  wait "$device" || device_status=$?
  sleep 0.2  # lets the filtered output drain
  if [ "$status" -ne 0 ]; then
    echo "demo: the control point failed ($status)" >&2
    cat "$log/cp.err" >&2
    exit 1
  fi
  if [ "$device_status" -ne 0 ]; then
    echo "demo: the device exited with $device_status" >&2
    cat "$log/device.err" >&2
    exit 1
  fi
  echo "demo: success"
  exit 0
fi

cd "$ROOT"
scripts/install-deps.sh \
  build-essential cmake pkg-config libgtest-dev libgmock-dev iproute2 util-linux \
  python3 python3-gi gir1.2-gupnp-1.6 gir1.2-gssdp-1.6

jobs=${KORVANE_JOBS:-6}
timeout 900 cmake --preset default >/dev/null
timeout 1800 cmake --build --preset default -j "$jobs"

if [ "$(id -u)" -eq 0 ]; then
  exec timeout 180 unshare --net -- "$0" --inside
elif command -v sudo >/dev/null && sudo -n true 2>/dev/null; then
  exec timeout 180 sudo unshare --net -- "$0" --inside
else
  exec timeout 180 unshare --user --map-root-user --net -- "$0" --inside
fi

#!/usr/bin/env bash
# The demo: the sample BinaryLight device (examples/binary-light) with two
# control points in turn, inside a private network namespace of their own
# (nothing leaves the machine):
#   1. a real GUPnP control point (examples/binary-light/control_point.py)
#      finds the light, switches it on and off and receives its events;
#   2. the sample control point examples/light-switch, on the library itself,
#      finds the same light by search and advertisement, reads its Status,
#      switches it over twice, receives the events and unsubscribes.
#
# Installs the missing Debian packages, builds the demo preset (the library
# and the example programs only, not the test suite), runs the demo and
# exits 0 when both control points did everything.  Every step is bounded in
# time.  Run as root (or with sudo available); without root it tries an
# unprivileged user namespace.
#
# Environment: KORVANE_JOBS (parallel build jobs, default 6); KORVANE_DEMO_BUILD
# (a build directory of the same configuration, already built, to run the
# programs of instead: test-all.sh passes its release build).
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${KORVANE_DEMO_BUILD:-$ROOT/build/demo}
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

  # Only the device's own lines are shown (a build with the debug log
  # compiled in also prints every HTTP message it receives).
  (cd "$log" && exec timeout 150 "$BUILD/examples/binary_light" --ip 127.0.0.1) \
    > >(grep --line-buffered "^binary-light:") 2>"$log/device.err" &
  device=$!

  status=0
  wait "$cp" || status=$?
  if [ "$status" -ne 0 ]; then
    echo "demo: the control point failed ($status)" >&2
    cat "$log/cp.err" >&2
  else
    # The library's own control point, beside the same light.
    echo "demo: now the light-switch example"
    (cd "$log" && exec timeout 90 "$BUILD/examples/light_switch" --ip 127.0.0.1 \
        --toggles 2 --interval 500 --exit-after-events 3 --timeout 60) \
      > >(grep --line-buffered "^light-switch:") 2>"$log/switch.err" &
    switch=$!
    wait "$switch" || status=$?
    if [ "$status" -ne 0 ]; then
      echo "demo: the light-switch example failed ($status)" >&2
      cat "$log/switch.err" >&2
    fi
  fi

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
  [ "$status" -ne 0 ] && exit 1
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
  build-essential cmake pkg-config iproute2 util-linux \
  python3 python3-gi gir1.2-gupnp-1.6 gir1.2-gssdp-1.6

jobs=${KORVANE_JOBS:-6}
if [ -z "${KORVANE_DEMO_BUILD:-}" ]; then
  timeout 900 cmake --preset demo >/dev/null
  timeout 1800 cmake --build --preset demo -j "$jobs"
fi

if [ "$(id -u)" -eq 0 ]; then
  exec timeout 240 unshare --net -- "$0" --inside
elif command -v sudo >/dev/null && sudo -n true 2>/dev/null; then
  exec timeout 240 sudo env KORVANE_DEMO_BUILD="$BUILD" unshare --net -- "$0" --inside
else
  exec timeout 240 unshare --user --map-root-user --net -- "$0" --inside
fi

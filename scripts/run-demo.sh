#!/usr/bin/env bash
# The demo: the sample BinaryLight device (examples/binary-light) with three
# control points in turn, inside a private network namespace of their own
# (nothing leaves the machine):
#   1. a real GUPnP control point (examples/binary-light/control_point.py)
#      finds the light, switches it on and off and receives its events;
#   2. the sample control point examples/light-switch, on the library itself,
#      finds the same light by search and advertisement, reads its Status,
#      switches it over twice, receives the events and unsubscribes;
#   3. the command-line tool korvane (tools/korvane): search, describe,
#      call SetTarget, get Status, and a watch that sees the next switch
#      and ends by itself.
#
# Installs the missing Debian packages, builds the demo preset (the library,
# the example programs and the korvane tool, not the test suite), runs the
# demo and exits 0 when every control point did everything.  Every step is
# bounded in time.  Run as root (or with sudo available); without root it tries an
# unprivileged user namespace.
#
# Environment: KORVANE_JOBS (parallel build jobs, default 6); KORVANE_DEMO_BUILD
# (a build directory of the same configuration, already built, to run the
# programs of instead: test-all.sh passes its release build).
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${KORVANE_DEMO_BUILD:-$ROOT/build/demo}
PYTHON=/usr/bin/python3  # Debian's interpreter, the one with python3-gi
KORVANE=$BUILD/tools/korvane/korvane

# Inside the namespace, the korvane tool's turn: each command is printed as
# typed, then its output; returns non-zero at the first step that fails.
# $1: the log directory, $2: the light's description URL.
tool_turn() {
  local log=$1 url=$2
  export KORVANE_LOG_DIR=$log/korvane  # the tool's log directory
  show() {  # the command line, with the arguments that need it quoted
    local line="\$ korvane" a
    for a in "$@"; do
      if [[ $a =~ ^[A-Za-z0-9_./:=+@-]+$ ]]; then line+=" $a"; else line+=" \"$a\""; fi
    done
    echo "$line"
  }
  run() {
    show "$@"
    timeout 60 "$KORVANE" "$@"
  }
  local host=(--host 127.0.0.1)
  run search "${host[@]}" urn:schemas-upnp-org:device:BinaryLight:1 || return 1
  run describe "${host[@]}" "binary light" || return 1
  run call "${host[@]}" "binary light" SwitchPower SetTarget newTargetValue=1 || return 1
  local udn=uuid:4c0e8b1a-6f2d-4d6e-9a31-6b6f7276616e
  show get "${host[@]}" "$udn" SwitchPower Status
  timeout 60 "$KORVANE" get "${host[@]}" "$udn" SwitchPower Status | tee "$log/get.out"
  [ "${PIPESTATUS[0]}" -eq 0 ] || return 1
  if [ "$(cat "$log/get.out")" != "Status = 1" ]; then
    echo "demo: korvane get did not read the Status just set" >&2
    return 1
  fi

  # The watch prints the light's state on subscription, then the switch
  # made meanwhile, and ends after those two events.
  show watch "${host[@]}" --count 2 "$url" SwitchPower
  timeout 60 "$KORVANE" watch "${host[@]}" --count 2 "$url" SwitchPower \
    > >(tee "$log/watch.out") &
  local watch=$!
  for _ in $(seq 1 600); do
    grep -q "SEQ 0  Status = 1" "$log/watch.out" 2>/dev/null && break
    kill -0 "$watch" 2>/dev/null || break
    sleep 0.1
  done
  local watched=0
  if grep -q "SEQ 0  Status = 1" "$log/watch.out" 2>/dev/null; then
    run call "${host[@]}" "$url" SwitchPower SetTarget newTargetValue=0 || watched=1
  else
    echo "demo: korvane watch saw no first event" >&2
    watched=1
  fi
  wait "$watch" || watched=1
  sleep 0.2  # lets the output drain
  if [ "$watched" -ne 0 ] || ! grep -q "SEQ 1  Status = 0" "$log/watch.out"; then
    echo "demo: korvane watch did not see the switch" >&2
    return 1
  fi
}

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
  (cd "$log" && exec timeout 240 "$BUILD/examples/binary_light" --ip 127.0.0.1) \
    > >(grep --line-buffered "^binary-light:" | tee "$log/device.out") 2>"$log/device.err" &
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
  if [ "$status" -eq 0 ]; then
    echo "demo: now the korvane tool"
    url=$(sed -n 's/^binary-light: registered .*, description at //p' "$log/device.out" | head -n 1)
    if [ -z "$url" ]; then
      echo "demo: the light's description URL is unknown" >&2
      status=1
    else
      tool_turn "$log" "$url" || status=1
      [ "$status" -eq 0 ] || echo "demo: the korvane tool failed" >&2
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
  python3 python3-gi gir1.2-gupnp-1.6 gir1.2-gssdp-1.6 \
  libcli11-dev nlohmann-json3-dev scdoc

jobs=${KORVANE_JOBS:-6}
if [ -z "${KORVANE_DEMO_BUILD:-}" ]; then
  timeout 900 cmake --preset demo >/dev/null
  timeout 1800 cmake --build --preset demo -j "$jobs"
fi

if [ "$(id -u)" -eq 0 ]; then
  exec timeout 360 unshare --net -- "$0" --inside
elif command -v sudo >/dev/null && sudo -n true 2>/dev/null; then
  exec timeout 360 sudo env KORVANE_DEMO_BUILD="$BUILD" unshare --net -- "$0" --inside
else
  exec timeout 360 unshare --user --map-root-user --net -- "$0" --inside
fi

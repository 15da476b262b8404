#!/bin/bash
# Hostile-peer suite: runs every attack of hostile.py against the example
# BinaryLight device (production library) on loopback inside a private
# network namespace, a fresh device per attack, and prints the figures.
#
# Usage: tests/hostile/run.sh [build dir] [seconds per slow attack, default 40]
#                             [attacks to run, e.g. "slowread flood"; default all]
#   (attack names: slow flood soap slowread heads ssdpflood)
#   The build dir holds examples/binary_light; by default the
#   production preset is built into build/production first.  Needs root (or
#   unprivileged user namespaces) for the private namespace.
set -euo pipefail

SRC=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=${1:-}
SECONDS_PER_ATTACK=${2:-40}
ONLY=${3:-}

if [ -z "${KORVANE_HOSTILE_NETNS:-}" ]; then
  if [ -z "$BUILD" ]; then
    (cd "$SRC" && cmake --preset production >/dev/null &&
       cmake --build --preset production -j6 --target binary_light >/dev/null)
    BUILD=$SRC/build/production
  fi
  BUILD=$(cd "$BUILD" && pwd)
  [ -x "$BUILD/examples/binary_light" ] ||
    { echo "no binary_light under $BUILD" >&2; exit 2; }
  if [ "$(id -u)" = 0 ]; then
    exec unshare --net -- env KORVANE_HOSTILE_NETNS=1 "$0" "$BUILD" "$SECONDS_PER_ATTACK" "$ONLY"
  fi
  exec unshare --user --map-root-user --net -- env KORVANE_HOSTILE_NETNS=1 "$0" "$BUILD" \
    "$SECONDS_PER_ATTACK" "$ONLY"
fi

ip link set lo up
ip link set lo multicast on
# Enough descriptors for a thousand connections on each side.
ulimit -n "$(ulimit -Hn)"

WORK=$(mktemp -d /tmp/korvane-hostile-XXXXXX)
DEVICE_PID=
stop_device() {
  if [ -n "$DEVICE_PID" ]; then
    kill -TERM "$DEVICE_PID" 2>/dev/null || true
    wait "$DEVICE_PID" 2>/dev/null || true
    DEVICE_PID=
  fi
}
trap 'stop_device; rm -rf "$WORK"' EXIT

# The device's web root, with a large file for the slow-reader attack.
BIG_SIZE=$((20 * 1024 * 1024))
cp -r "$SRC/examples/binary-light/web" "$WORK/web"
head -c "$BIG_SIZE" /dev/urandom > "$WORK/web/big.bin"

# start_device: a fresh BinaryLight; sets PORT.
start_device() {
  : > "$WORK/out"
  "$BUILD/examples/binary_light" --ip 127.0.0.1 --web "$WORK/web" \
    > "$WORK/out" 2> "$WORK/err" &
  DEVICE_PID=$!
  PORT=
  for _ in $(seq 1 100); do
    PORT=$(sed -n 's/.*serving on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$WORK/out" | head -n 1)
    [ -n "$PORT" ] && grep -q registered "$WORK/out" && return 0
    sleep 0.1
  done
  echo "the device did not start: $(cat "$WORK/err")" >&2
  exit 1
}

attack() {
  if [ -n "$ONLY" ] && ! [[ " $ONLY " == *" $1 "* ]]; then return 0; fi
  start_device
  # @PID@ in an attack's arguments stands for the device's process id.
  python3 "$SRC/tests/hostile/hostile.py" --port "$PORT" "${@//@PID@/$DEVICE_PID}"
  stop_device
}

echo "build: $BUILD"
attack slow --conns 13 --peers 1 --seconds "$SECONDS_PER_ATTACK"
attack slow --conns 112 --peers 1 --seconds "$SECONDS_PER_ATTACK"
attack slow --conns 600 --peers 1 --seconds "$SECONDS_PER_ATTACK"
attack slow --conns 600 --peers 20 --seconds "$SECONDS_PER_ATTACK"
attack flood --conns 1000 --requests 10000
attack soap --conns 200 --calls 10000
# Twenty clients that never read a 20 MB file, a steady reader at 2 MB/s.
attack slowread --conns 20 --peers 20 --path /big.bin --size "$BIG_SIZE" \
  --seconds "$SECONDS_PER_ATTACK" --hold 35
# Request heads of thousands of distinct empty headers: unfinished and held
# (300 from one peer, 1000 from eight), then finished and repeated.
attack heads --conns 300 --peers 1 --hold 15 --pid @PID@
attack heads --conns 1000 --peers 8 --hold 15 --pid @PID@
# The same size in 90 headers with long values: what the bytes bound holds.
attack heads --conns 1000 --peers 8 --headers 90 --hold 15 --pid @PID@
attack heads --complete --conns 4 --peers 4 --seconds "$SECONDS_PER_ATTACK" --pid @PID@
# A search flood with a long MX from fifty peers, a searcher with MX 1.
attack ssdpflood --peers 50 --burst 1100 --rate 100 --mx 120 --seconds "$SECONDS_PER_ATTACK"
# The same, every search from a port of its own (no repeat to fold), at 1000 a second.
attack ssdpflood --peers 50 --burst 1100 --rate 1000 --mx 120 --seconds "$SECONDS_PER_ATTACK" \
  --fresh-ports
# 5,000 subscriptions whose callbacks accept and never read (50 callback
# hosts: a service takes 100 from one host) beside one healthy subscriber.
attack blackhole --holes 5000 --hosts 50 --events 10

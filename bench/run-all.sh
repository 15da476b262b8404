#!/bin/bash
# Every benchmark with its peer, and one table of the ratios.
#
#   ydom        the DOM beside libxml2 and pugixml          (bench/ydom/run.sh)
#   webserver   2 KB document and 1 MB file beside nginx, on a quiet machine
#               and again with as many busy processes as cores
#                                                           (bench/webserver/run.sh)
#   soap        device side and control point beside GUPnP  (bench/soap/run.sh)
#   gena        event delivery beside the GUPnP light, with the lights'
#               resident sets                               (bench/gena/vs-gupnp.sh)
#   discovery   one search among many lights beside GSSDP and GUPnP
#                                                           (bench/discovery/run.sh)
#
# Usage: bash bench/run-all.sh [--quick] [--only NAME[,NAME...]]
#   --quick  a smoke run: short runs, one round, small counts
#   --only   run only the named benchmarks
# Installs what the benchmarks need (scripts/install-deps.sh), builds the
# production library (preset production) and the benchmarks (preset bench),
# then runs each benchmark in turn (each also runs alone: see its script).
# Each benchmark's own output goes to build/bench-results/<name>.log; the
# table at the end gives the machine's core count and load, every ratio with
# its goal, and whether it was met in this run.  Needs root (network
# namespaces).
set -uo pipefail

SRC=$(cd "$(dirname "$0")/.." && pwd)
QUICK=0
ONLY=ydom,webserver,soap,gena,discovery
while [ $# -gt 0 ]; do
  case "$1" in
    --quick) QUICK=1; shift ;;
    --only) ONLY=$2; shift 2 ;;
    *) sed -n '2,24p' "$0" >&2; exit 2 ;;
  esac
done
wanted() { [[ ",$ONLY," == *",$1,"* ]]; }

cd "$SRC"
pugi=pugi; pugi+=xml
scripts/install-deps.sh wrk nginx-light curl iproute2 util-linux libxml2-dev "lib${pugi}-dev" \
  libgupnp-1.6-dev libbenchmark-dev pkg-config || { echo "run-all: cannot install the peers" >&2; exit 1; }
echo "run-all: building the production library and the benchmarks"
{ cmake --preset production >/dev/null && cmake --build --preset production -j6 >/dev/null &&
  cmake --preset bench >/dev/null && cmake --build --preset bench -j6 >/dev/null; } ||
  { echo "run-all: build failed" >&2; exit 1; }

OUT=$SRC/build/bench-results
mkdir -p "$OUT"
TABLE=$OUT/table
: >"$TABLE"
# row <benchmark> <measure> <value> <goal>   (goal: ">=X", "<=X", "==all" or "-")
row() { echo "$1|$2|$3|$4" >>"$TABLE"; }
started=$(date +%s)
load_start=$(cut -d' ' -f1-3 /proc/loadavg)

# run_bench <name> <command...>: output to the log, a note when it failed.
run_bench() {
  local name=$1; shift
  echo "run-all: $name ($(date +%T), load $(cut -d' ' -f1 /proc/loadavg))"
  if ! "$@" >"$OUT/$name.log" 2>&1; then
    echo "run-all: $name failed (see $OUT/$name.log)"
    row "$name" "(the benchmark failed: see its log)" - -
  fi
}
# The RESULT lines of a log as rows.
results_of() {
  awk -v b="$1" '$1 == "RESULT" { printf "%s|%s|%s|%s\n", b, $2, $3, $4 }' "$OUT/$1.log" >>"$TABLE"
}

if wanted ydom; then
  if [ "$QUICK" = 1 ]; then run_bench ydom bash bench/ydom/run.sh --quick; else run_bench ydom bash bench/ydom/run.sh; fi
  # | goal | ratio | goal | verdict |
  awk -F'|' 'NF >= 6 && $5 ~ /(met|missed)/ { g = $2; gsub(/^ +| +$/, "", g); r = $3; gsub(/ /, "", r)
              t = $4; gsub(/ /, "", t); printf "ydom|%s|%s|%s\n", g, r, t }' "$OUT/ydom.log" >>"$TABLE"
fi

web_rows() {  # web_rows <log> <label>
  awk -v label="$2" '$1 == "doc2k.html" || $1 == "file1m.bin" {
      what = $1 == "doc2k.html" ? "2 KB req/s" : "1 MB MB/s"
      goal = ($1 == "doc2k.html" && ($2 == 16 || $2 == 64)) ? (label == "quiet" ? ">=1.0" : ">=0.8") : "-"
      printf "webserver|%s, %s conns vs nginx, %s|%s|%s\n", what, $2, label, $6, goal }' "$1" >>"$TABLE"
}
if wanted webserver; then
  secs=$([ "$QUICK" = 1 ] && echo 2 || echo 5)
  run_bench webserver bash bench/webserver/run.sh "$secs"
  web_rows "$OUT/webserver.log" quiet
  # The same with as many busy processes as cores (bounded in time).
  n=$(nproc)
  busy=()
  for _ in $(seq 1 "$n"); do
    timeout 900 sh -c 'while :; do :; done' &
    busy+=($!)
  done
  sleep 2
  run_bench webserver-loaded bash bench/webserver/run.sh "$secs"
  for pid in "${busy[@]}"; do kill "$pid" 2>/dev/null; done
  wait "${busy[@]}" 2>/dev/null
  web_rows "$OUT/webserver-loaded.log" "loaded ($n busy)"
fi

if wanted soap; then
  if [ "$QUICK" = 1 ]; then run_bench soap bash bench/soap/run.sh --quick; else run_bench soap bash bench/soap/run.sh; fi
  results_of soap
fi

if wanted gena; then
  if [ "$QUICK" = 1 ]; then
    run_bench gena bash bench/gena/vs-gupnp.sh --quick
  else
    run_bench gena bash bench/gena/vs-gupnp.sh -r 3 -l 30
  fi
  results_of gena
fi

if wanted discovery; then
  if [ "$QUICK" = 1 ]; then
    run_bench discovery bash bench/discovery/run.sh -n 10 -r 1
  else
    run_bench discovery bash bench/discovery/run.sh
  fi
  # "korvane / gssdp: share found 1.00, time until the last answer 0.73"
  awk '/^korvane \/ / { cp = $3; sub(/:$/, "", cp); share = $6; sub(/,$/, "", share)
        printf "discovery|share of the lights found vs %s|%s|>=1\n", cp, share
        printf "discovery|time until the last answer vs %s|%s|-\n", cp, $NF }' "$OUT/discovery.log" >>"$TABLE"
fi

echo
echo "Korvane benchmarks: $(nproc) cores; load average at the start $load_start, at the end" \
  "$(cut -d' ' -f1-3 /proc/loadavg); $(( $(date +%s) - started )) s$([ "$QUICK" = 1 ] && echo ', quick run')"
awk -F'|' '
  function verdict(v, g,   t) {
    if (g == "-" || v == "-" || v == "") return ""
    if (g == "==all") { split(v, p, "/"); return p[1] == p[2] ? "met" : "MISSED" }
    t = substr(g, 3) + 0
    if (substr(g, 1, 2) == ">=") return v + 0 >= t ? "met" : "MISSED"
    if (substr(g, 1, 2) == "<=") return v + 0 <= t ? "met" : "MISSED"
    return ""
  }
  BEGIN { printf "%-10s  %-58s  %9s  %7s  %s\n", "benchmark", "measure (ratio Korvane / peer unless said)", "value", "goal", "verdict"
          printf "%-10s  %-58s  %9s  %7s  %s\n", "----------", "----------------------------------------------------------", "---------", "-------", "-------" }
  { v = verdict($3, $4); if (v == "MISSED") missed++
    printf "%-10s  %-58s  %9s  %7s  %s\n", $1, substr($2, 1, 58), $3, $4, v }
  END { printf "\n%s\n", missed ? missed " goal(s) missed in this run" : "every goal met in this run" }' "$TABLE"
echo "(logs: $OUT)"

#!/usr/bin/env bash
# Runs every libFuzzer target (preset fuzz: clang, ASan + UBSan, no debug log)
# for a given time, several at once, starting from the corpora kept in the
# repository (fuzz/corpus/<target>).  Afterwards the corpus of every target
# that ran clean is minimised: the repository's inputs and this run's finds
# are merged (libFuzzer -merge=1, edge coverage only) into a fresh directory
# that replaces fuzz/corpus/<target>.  Merging by edges keeps every covered
# edge with a few hundred small files at most; a corpus still above the
# bounds below keeps its smallest files.
#
# Usage: scripts/fuzz-all.sh [SECONDS] [TARGET...]
#   SECONDS  time per target; default $KORVANE_FUZZ_SECONDS, else 60
#   TARGET   target names without the fuzz_ prefix, run in the order given
#            (default: every built target)
#
# Environment:
#   KORVANE_FUZZ_SECONDS        time per target when no argument is given
#   KORVANE_FUZZ_RUNS           also stop each target after this many
#                               executions (default 0: time only)
#   KORVANE_FUZZ_PARALLEL       targets fuzzed at once (default: the number
#                               of cores, at most 6)
#   KORVANE_FUZZ_PROCS          processes per target (default 1); they share
#                               the target's work corpus, each takes a share
#                               of KORVANE_FUZZ_RUNS, and the executions of
#                               all of them are added up.  A deep run of the
#                               dear targets: e.g. KORVANE_FUZZ_PARALLEL=4
#                               KORVANE_FUZZ_PROCS=3 on a 12-core machine
#   KORVANE_FUZZ_UPDATE_CORPUS  1 (default): replace fuzz/corpus/<target> by
#                               the minimised merge; 0: leave the repository
#                               alone (test runs)
#   KORVANE_FUZZ_BUILD          1 (default): configure and build the preset
#                               first; 0: use build/fuzz as it is
#   KORVANE_FUZZ_MAX_FILES      corpus bound in files (default 400)
#   KORVANE_FUZZ_MAX_BYTES      corpus bound in bytes (default 2 MiB)
#   KORVANE_JOBS                build jobs (default 6)
#
# Output: per target, libFuzzer's report in build/fuzz/run/<target>.log and
# inputs that failed in build/fuzz/run/artifacts/<target>/; one summary line
# per target (executions, executions per second, corpus files, result).
# Exit status: 0 when every target ran clean.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${KORVANE_FUZZ_SECONDS:-60}
if [ $# -gt 0 ]; then
  seconds=$1
  shift
fi
case $seconds in
  '' | *[!0-9]*) echo "fuzz-all: the time must be a whole number of seconds: $seconds" >&2; exit 2 ;;
esac
runs=${KORVANE_FUZZ_RUNS:-0}
case $runs in
  '' | *[!0-9]*) echo "fuzz-all: KORVANE_FUZZ_RUNS must be a whole number: $runs" >&2; exit 2 ;;
esac
runs_flag=$runs
[ "$runs" -eq 0 ] && runs_flag=-1  # libFuzzer: -1 runs without a limit
cores=$(nproc)
parallel=${KORVANE_FUZZ_PARALLEL:-$((cores < 6 ? cores : 6))}
procs=${KORVANE_FUZZ_PROCS:-1}
case $procs in
  '' | *[!0-9]* | 0) echo "fuzz-all: KORVANE_FUZZ_PROCS must be a positive number: $procs" >&2; exit 2 ;;
esac
# Each process's share of the executions, rounded up (all together may run
# up to procs - 1 more).
[ "$runs" -ne 0 ] && runs_flag=$(((runs + procs - 1) / procs))
update=${KORVANE_FUZZ_UPDATE_CORPUS:-1}
max_files=${KORVANE_FUZZ_MAX_FILES:-400}
max_bytes=${KORVANE_FUZZ_MAX_BYTES:-2097152}

if [ "${KORVANE_FUZZ_BUILD:-1}" = 1 ]; then
  cmake --preset fuzz >/dev/null
  cmake --build --preset fuzz -j "${KORVANE_JOBS:-6}"
fi

bindir=build/fuzz/fuzz
run=build/fuzz/run
mkdir -p "$run"

# Longest input per target: what the target's input can be in the field
# (a datagram, a message head, a description or SOAP document) with room
# for its layout bytes, small enough to keep executions fast.
max_len_of() {
  case $1 in
    ssdp_target | ssdp_type_match) echo 512 ;;
    uri | gena_callback | web_request) echo 1024 ;;
    ssdp_datagram | ssdp_ctrlpt) echo 2500 ;;
    http_request | http_response | http_stream_read) echo 4096 ;;
    ydom_api) echo 4096 ;;
    *) echo 8192 ;;  # documents: descriptions, SOAP and GENA bodies, XML
  esac
}

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  shopt -s nullglob
  for bin in "$bindir"/fuzz_*; do
    [ -x "$bin" ] && targets+=("$(basename "${bin#"$bindir"/fuzz_}")")
  done
fi
if [ ${#targets[@]} -eq 0 ]; then
  echo "fuzz-all: no fuzz targets in $bindir" >&2
  exit 1
fi

# Keeps the smallest files of dir within the bounds; prints how many went.
bound_corpus() {
  local dir=$1 files=0 bytes=0 dropped=0 size name
  while read -r size name; do
    if [ $files -lt "$max_files" ] && [ $((bytes + size)) -le "$max_bytes" ]; then
      files=$((files + 1))
      bytes=$((bytes + size))
    else
      rm -f "$dir/$name"
      dropped=$((dropped + 1))
    fi
  done < <(find "$dir" -maxdepth 1 -type f -printf '%s %f\n' | sort -n -k1,1 -k2,2)
  echo "$dropped"
}

# Fuzzes one target, then merges its corpus; writes the result line to
# $run/<target>.result.
fuzz_target() {
  local name=$1 bin=$bindir/fuzz_$1 max_len
  max_len=$(max_len_of "$name")
  local repo=fuzz/corpus/$name work=$run/work/$name fresh=$run/merge/$name
  local artifacts=$run/artifacts/$name/ log=$run/$name.log
  rm -rf "$work" "$fresh" "$artifacts"
  mkdir -p "$work" "$artifacts"
  [ "$update" = 1 ] && mkdir -p "$repo"
  local seeds=()
  [ -d "$repo" ] && seeds=("$repo")
  local status=clean i pids=() logs=()
  # Every process reads the seeds and writes its finds into the work corpus,
  # where the others pick them up.
  for ((i = 1; i <= procs; i++)); do
    local plog=$log
    [ "$procs" -gt 1 ] && plog=$run/$name.$i.log
    logs+=("$plog")
    "$bin" -max_total_time="$seconds" -runs="$runs_flag" -max_len="$max_len" -timeout=10 \
      -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$artifacts" \
      "$work" "${seeds[@]}" >"$plog" 2>&1 &
    pids+=($!)
  done
  for i in "${!pids[@]}"; do
    if ! wait "${pids[$i]}"; then
      status="FAILED (see ${logs[$i]}, inputs in $artifacts)"
    fi
  done
  [ "$procs" -gt 1 ] && cat "${logs[@]}" >"$log"
  local execs=0 rate=0 n r
  for i in "${!logs[@]}"; do
    n=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "${logs[$i]}" | tail -n1 | grep -o '[0-9]*$' || true)
    r=$(grep -o 'stat::average_exec_per_sec: *[0-9]*' "${logs[$i]}" | tail -n1 | grep -o '[0-9]*$' || true)
    execs=$((execs + ${n:-0}))
    rate=$((rate + ${r:-0}))
  done
  local note=""
  if [ "$status" = clean ] && [ "$update" = 1 ]; then
    mkdir -p "$fresh"
    if "$bin" -merge=1 -use_counters=0 -max_len="$max_len" -timeout=10 -rss_limit_mb=2048 \
         "$fresh" "$repo" "$work" >"$run/$name.merge.log" 2>&1 &&
       [ -n "$(ls -A "$fresh")" ]; then
      local dropped
      dropped=$(bound_corpus "$fresh")
      [ "$dropped" -gt 0 ] && note=" ($dropped files over the bounds dropped)"
      rm -rf "$repo"
      mv "$fresh" "$repo"
    else
      note=" (merge failed, corpus left as it was: see $run/$name.merge.log)"
    fi
  fi
  local files=0
  [ -d "$repo" ] && files=$(find "$repo" -maxdepth 1 -type f | wc -l)
  printf '%-22s %12s execs %8s exec/s %5s corpus files  %s%s\n' "$name" "$execs" \
    "$rate" "$files" "$status" "$note" >"$run/$name.result"
  [ "$status" = clean ] && touch "$run/$name.clean"
  return 0
}

echo "=== fuzz: ${#targets[@]} targets, ${seconds}s each$([ "$runs" != 0 ] && echo " or $runs executions"), $parallel at once$([ "$procs" -gt 1 ] && echo ", $procs processes each") ==="
for name in "${targets[@]}"; do
  if [ ! -x "$bindir/fuzz_$name" ]; then
    echo "fuzz-all: no target fuzz_$name in $bindir" >&2
    exit 2
  fi
  rm -f "$run/$name.result" "$run/$name.clean"
done
for name in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$parallel" ]; do wait -n || true; done
  fuzz_target "$name" &
done
wait

status=0
for name in "${targets[@]}"; do
  if [ -f "$run/$name.result" ]; then
    cat "$run/$name.result"
    [ -f "$run/$name.clean" ] || status=1
  else
    echo "$name: no result (the run was interrupted)"
    status=1
  fi
done
for name in "${targets[@]}"; do
  if [ -f "$run/$name.result" ] && [ ! -f "$run/$name.clean" ]; then
    echo "--- $name ---"
    grep -E 'ERROR|SUMMARY|==[0-9]+==|Test unit written|#[0-9]+ +in |^ +#[0-9]+ ' "$run/$name.log" | head -n 60 || true
  fi
done
exit "$status"

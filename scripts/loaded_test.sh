#!/usr/bin/env bash
# Runs the whole test command (scripts/test.sh: its plain, AddressSanitizer + UndefinedBehavior-
# Sanitizer and ThreadSanitizer passes) several times in a row on a loaded machine, and prints
# for every run each pass's test counts, the tests that failed and the machine's load (the
# 1-minute load average at the start and the end of the run, and its lowest, mean and highest
# of the samples taken every 30 s). The load: a busy loop per hog (default one per CPU) beside
# the suite, and ctest running twice as many tests at once as there are CPUs. The load other
# users of the machine bring comes on top and shows in the figures. Not part of the test command.
# Usage: scripts/loaded_test.sh [--runs=N (3)] [--hogs=N (CPUs)] [--jobs=N (2 x CPUs)] [--logs=FOLDER]
# Ends with 0 when every run passed; each run's whole output is in FOLDER/run<N>.log.
set -uo pipefail
cd "$(dirname "$0")/.."
cpus=$(nproc)
runs=3
hogs=$cpus
jobs=$((2 * cpus))
logs=""
for arg in "$@"; do
  case $arg in
    --runs=*) runs=${arg#*=} ;;
    --hogs=*) hogs=${arg#*=} ;;
    --jobs=*) jobs=${arg#*=} ;;
    --logs=*) logs=${arg#*=} ;;
    *) echo "loaded_test.sh: unknown argument $arg" >&2; exit 2 ;;
  esac
done
[ -n "$logs" ] || logs=$(mktemp -d /tmp/loaded_test.XXXXXX)
mkdir -p "$logs"

background=()
stop_background() {
  for pid in "${background[@]}"; do kill "$pid" 2>/dev/null; done
  wait 2>/dev/null
}
trap stop_background EXIT
trap 'exit 130' INT TERM
for ((i = 0; i < hogs; i++)); do
  (while :; do :; done) &
  background+=($!)
done
load() { cut -d' ' -f1 /proc/loadavg; }
samples=$logs/load.txt
: >"$samples"
(while :; do echo "$(date +%s) $(load)" >>"$samples"; sleep 30; done) &
background+=($!)

echo "$cpus CPUs, $hogs busy loop(s), ctest -j $jobs, logs in $logs"
status=0
for ((run = 1; run <= runs; run++)); do
  log=$logs/run$run.log
  first=$(date +%s)
  echo "run $run: started $(date +%T), load $(load)"
  QZ_CTEST_JOBS=$jobs bash scripts/test.sh >"$log" 2>&1
  rc=$?
  last=$(date +%s)
  stats=$(awk -v a="$first" -v b="$last" '$1 >= a && $1 <= b { n++; s += $2; if (n == 1 || $2 < lo) lo = $2; if ($2 > hi) hi = $2 }
          END { if (n) printf "lowest %.1f, mean %.1f, highest %.1f over %d samples", lo, s / n, hi, n }' "$samples")
  echo "run $run: exit $rc after $(((last - first) / 60)) min, load $(load) at the end; $stats"
  passes=(plain ASan+UBSan TSan)
  n=0
  while read -r line; do
    echo "  ${passes[$n]:-pass $((n + 1))}: $line"
    n=$((n + 1))
  done < <(grep -E "tests passed, [0-9]+ tests failed out of" "$log")
  grep -E "^[[:space:]]+[0-9]+ - .*\((Failed|Timeout|SEGFAULT|Subprocess aborted|Not Run|Exception|ILLEGAL|BUS)" "$log" |
    sed 's/^[[:space:]]*/  failed: /'
  grep -q "ThreadSanitizer reported the above" "$log" && echo "  ThreadSanitizer reports: see $log"
  [ "$rc" -eq 0 ] || status=1
done
exit $status

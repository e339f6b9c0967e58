#!/usr/bin/env bash
# Runs a fuzz target for a bounded time over a fresh working corpus, the seed corpus and the
# regression fixtures. An input that crashes or draws a sanitizer report fails the run and is
# left in the artifact folder; copy it into tests/fuzz/regressions so that the unit tests run it
# from then on.
set -euo pipefail
fuzzer=$1 seeds=$2 regressions=$3 work=$4 seconds=${5:-45} maxlen=${6:-4096}
rm -rf "$work/corpus" "$work/tmp"
mkdir -p "$work/corpus" "$work/artifacts" "$work/tmp"
# Files a target writes go below the run's folder, not /tmp.
export TMPDIR="$work/tmp"
# Every sanitizer report fails the run and keeps its input (the targets are built not to
# recover from undefined behaviour; this holds for one built otherwise too).
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
status=0
"$fuzzer" -max_total_time="$seconds" -max_len="$maxlen" -rss_limit_mb=2048 -malloc_limit_mb=512 -timeout=10 \
    -artifact_prefix="$work/artifacts/" -print_final_stats=1 "$work/corpus" "$seeds" "$regressions" || status=$?
if [ "$status" -ne 0 ]; then
  echo "$(basename "$fuzzer") failed (status $status); the inputs it failed on are kept in $work/artifacts:" >&2
  ls -1 "$work/artifacts" >&2 || true
fi
exit "$status"

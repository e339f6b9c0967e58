#!/usr/bin/env bash
# Runs a fuzz target for a bounded time over a fresh working corpus, the seed corpus
# and the regression fixtures. Inputs that crash are left in the artifact folder; copy them
# into tests/fuzz/regressions so that the unit tests run them from then on.
set -euo pipefail
fuzzer=$1 seeds=$2 regressions=$3 work=$4 seconds=${5:-45} maxlen=${6:-4096}
rm -rf "$work/corpus" "$work/tmp"
mkdir -p "$work/corpus" "$work/artifacts" "$work/tmp"
# Files a target writes go below the run's folder, not /tmp.
export TMPDIR="$work/tmp"
exec "$fuzzer" -max_total_time="$seconds" -max_len="$maxlen" -rss_limit_mb=2048 -malloc_limit_mb=512 -timeout=10 \
    -artifact_prefix="$work/artifacts/" -print_final_stats=1 "$work/corpus" "$seeds" "$regressions"

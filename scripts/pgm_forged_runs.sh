#!/usr/bin/env bash
# The long runs of the forged-multicast test: a publisher in host B sends 200 records a second
# for 55 s to a subscriber in host A, while a third program in B sends forged PGM datagrams at
# A for 30 s from the 10th second on: none (control), random bytes and bit-flipped corpus
# packets (random), packets shaped as B's own stream with random sequences (shaped), and, with
# the stream's own sequence read off the link: one ODATA 8100 ahead of it (one), one such packet
# every 0.5 s (every), a flood of source path messages with random edges inside the window
# (spm). Prints each run's figures: records delivered, duplicates and lost, A's daemon's
# resident memory before the forgery and at its most, and A's daemon's own counts (lost packets
# and lost messages among them). (The test's own checks expect the random and shaped kinds in one
# run; these runs are for the figures.)
# Usage: scripts/pgm_forged_runs.sh [build folder] [run ...]
#        (runs: control random shaped one every spm; the first three by default)
set -uo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
shift || true
runs=("$@")
[ ${#runs[@]} -eq 0 ] && runs=(control random shaped)
tests=$build/qzmd/qzmd_tests
[ -x "$tests" ] || { echo "no $tests: build the qzmd_tests target first" >&2; exit 1; }
for run in "${runs[@]}"; do
  case $run in
    control) kinds=random:0 ;;
    random|shaped|one|every|spm) kinds=$run:30000 ;;
    *) echo "unknown run $run" >&2; exit 1 ;;
  esac
  out=$(FM_RECORDS=11000 FM_RATE=200 FM_FORGE_AT=2000 FM_KINDS=$kinds FM_FORGE_RATE=4400 \
        "$tests" --gtest_filter='ForgedMulticastTwoHosts.RecordsArrive*' 2>&1)
  echo "== $run (load $(cut -d' ' -f1-3 /proc/loadavg))"
  echo "$out" | grep -E '^(A: |forger: )' | head -2
  echo "$out" | grep -oE 'PGM receive side closed:.*' | head -1
done

#!/usr/bin/env bash
# The long runs of the forged-multicast test: a publisher in host B sends 200 records a second
# for 55 s to a subscriber in host A, while a third program in B sends forged PGM datagrams at
# A for 30 s from the 10th second on: none (control), random bytes and bit-flipped corpus
# packets (random), packets shaped as B's own stream with random sequences (shaped), and, with
# the stream's own sequence read off the link: one ODATA 8100 ahead of it (one), one such packet
# every 0.5 s (every), a flood of source path messages with random edges inside the window
# (spm); then 137 MB in 4 s of 32,000-byte messages of four streams shaped as B's own (its GSI,
# group and port, the next source ports), held behind gaps that are never filled (held); 300
# such streams of B's host, each with data every 0.14 s (streams); a flood of NAKs for B's
# stream at B's daemon from A (nak); two ODATA 8100 and 8101 ahead of the stream with a trailing
# edge of their own 8000 ahead (pair); ODATA at each of the stream's next three sequences as soon
# as a packet of its own is seen, before the source's (next); with A's daemon dropping 3 % of
# the stream's sequences once, as a lossy link would, nothing forged (lossy) or 29,000 NAKs a
# second at B's daemon for sequences near the stream's lead, each from one of 50,000 spoofed
# source addresses in turn (spoofed). Prints each run's figures: records delivered, duplicates
# and lost, the dropped-data notices A's subscriber got, A's daemon's resident memory before the forgery, at its most (sampled, and VmHWM)
# and at the end, A's daemon's own counts (lost packets and lost messages among them), its drops
# by cause as its last lines of them tell, and B's repairs. (The test's own checks expect the
# random and shaped kinds in one run; these runs are for the figures.)
# Usage: scripts/pgm_forged_runs.sh [build folder] [run ...]
#        (runs: control random shaped one every spm held streams nak pair next lossy spoofed; the
#        first three by default)
set -uo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
shift || true
runs=("$@")
[ ${#runs[@]} -eq 0 ] && runs=(control random shaped)
tests=$build/qzmd/qzmd_tests
[ -x "$tests" ] || { echo "no $tests: build the qzmd_tests target first" >&2; exit 1; }
for run in "${runs[@]}"; do
  rate=4400 streams=4 drop=
  case $run in
    control) kinds=random:0 ;;
    random|shaped|one|every|spm|nak|pair|next) kinds=$run:30000 ;;
    lossy) kinds=quiet:30000 drop=$(seq -s, 33 33 11000) ;;
    spoofed) kinds=spoofed-naks:30000 rate=29000 drop=$(seq -s, 33 33 11000) ;;
    held) kinds=held:4000 rate=1070 ;;
    streams) kinds=streams:30000 streams=300 ;;
    *) echo "unknown run $run" >&2; exit 1 ;;
  esac
  out=$(FM_RECORDS=11000 FM_RATE=200 FM_FORGE_AT=2000 FM_KINDS=$kinds FM_FORGE_RATE=$rate FM_STREAMS=$streams FM_DROP_A=$drop \
        "$tests" --gtest_filter='ForgedMulticastTwoHosts.RecordsArrive*' 2>&1)
  echo "== $run (load $(cut -d' ' -f1-3 /proc/loadavg))"
  echo "$out" | grep -E '^(A: |forger: )' | head -2
  echo "$out" | grep -oE 'PGM receive side closed:.*' | head -1
  echo "$out" | grep -E "^(A's drops|B's daemon)" | head -2
done

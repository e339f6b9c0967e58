#!/usr/bin/env bash
# Runs one benchmark once, briefly: fails when it ends with another code than 0, or when one of
# its cases reports an error (Google Benchmark's "ERROR OCCURRED"; such a run still ends with 0).
# usage: bench_smoke.sh <program> [<argument>...]
set -uo pipefail
tmp=$(mktemp -d) || exit 1
trap 'rm -rf "$tmp"' EXIT
export TMPDIR="$tmp"
args=()
for a in "${@:2}"; do args+=("${a//@TMP@/$tmp}"); done
"$1" "${args[@]}" >"$tmp/out" 2>&1
rc=$?
cat "$tmp/out"
if [ "$rc" -ne 0 ]; then
  echo "bench_smoke: $(basename "$1") ended with $rc" >&2
  exit 1
fi
if grep -q "ERROR OCCURRED" "$tmp/out"; then
  echo "bench_smoke: a case of $(basename "$1") reported an error:" >&2
  grep "ERROR OCCURRED" "$tmp/out" >&2
  exit 1
fi

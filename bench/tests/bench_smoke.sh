#!/usr/bin/env bash
# Runs one benchmark once, briefly: fails when it ends with another code than 0, or when one of
# its cases reports an error (Google Benchmark's "ERROR OCCURRED"; such a run still ends with 0).
# usage: bench_smoke.sh [--daemon=<qzmd>] <program> [<argument>...]
# In the arguments @TMP@ stands for a temporary folder of the run's own; with --daemon the run has
# a daemon of its own (its own object namespace), whose port stands for @PORT@.
set -uo pipefail
tmp=$(mktemp -d) || exit 1
daemon=
trap '[ -z "$daemon" ] || { kill "$daemon"; wait "$daemon"; } 2>/dev/null; rm -rf "$tmp"' EXIT
export TMPDIR="$tmp"
port=
if [[ $1 == --daemon=* ]]; then
  qzmd=${1#--daemon=}
  shift
  export QZ_OBJECT_NAMESPACE=benchsmoke$$- QZ_REGISTRY_ROOT=$tmp/registry QZM_DAEMON_SVC_NAME=no_such_daemon
  for _ in 1 2 3 4 5; do
    port=$((20000 + RANDOM % 30000))
    "$qzmd" --port="$port" --log="$tmp/qzmd.log" >"$tmp/qzmd.out" 2>&1 &
    daemon=$!
    for _ in $(seq 100); do
      kill -0 "$daemon" 2>/dev/null || break
      (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break 2
      sleep 0.1
    done
    kill "$daemon" 2>/dev/null
    wait "$daemon" 2>/dev/null
    daemon=
  done
  if [ -z "$daemon" ]; then
    echo "bench_smoke: no daemon came up:" >&2
    cat "$tmp/qzmd.out" >&2
    exit 1
  fi
fi
args=()
for a in "${@:2}"; do
  a=${a//@TMP@/$tmp}
  args+=("${a//@PORT@/$port}")
done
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

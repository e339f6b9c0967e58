#!/usr/bin/env bash
# Builds the tree under ThreadSanitizer and runs the whole test suite in it. The build is kept
# lean: no benchmarks, no fuzz targets (they carry their own sanitizers), light optimisation and
# line tables only. Every process the tests start (the daemon, the server, the peers) writes its
# reports into <build folder>/tsan-reports; any report fails the run, and so does any failed test.
# scripts/tsan.supp names the only code not watched: two preloaded test stand-ins and the
# block cache of Boost.Regex.
# QZ_CTEST_JOBS, when set, is how many tests ctest runs at once (default: the CPUs).
# Usage: scripts/tsan.sh [build folder, default build-tsan]
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build-tsan}
jobs=$(nproc)
lean="-O1 -g1 -DNDEBUG"
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQZ_TSAN=ON -DQZ_BUILD_TESTS=ON -DQZ_BUILD_BENCH=OFF \
      -DQZ_BUILD_FUZZ=OFF "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=$lean" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=$lean" >/dev/null
cmake --build "$dir" -j "$jobs"
reports="$(cd "$dir" && pwd)/tsan-reports"
rm -rf "$reports"
mkdir -p "$reports"
status=0
supp="$(pwd)/scripts/tsan.supp"
(cd "$dir" && TSAN_OPTIONS="second_deadlock_stack=1 suppressions=$supp log_path=$reports/report ${TSAN_OPTIONS:-}" \
   ctest -j "${QZ_CTEST_JOBS:-$jobs}" --output-on-failure --timeout 300) || status=$?
if compgen -G "$reports/report.*" >/dev/null; then
  cat "$reports"/report.*
  echo "ThreadSanitizer reported the above (files in $reports)" >&2
  status=1
fi
exit "$status"

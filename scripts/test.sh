#!/usr/bin/env bash
# Builds the whole tree three times (plain, AddressSanitizer + UndefinedBehaviorSanitizer,
# ThreadSanitizer) and runs the complete test suite in each build.
# The fuzz targets carry their own sanitizers, so only the plain build builds and runs them.
# QZ_CTEST_JOBS, when set, is how many tests ctest runs at once (default: the CPUs).
# First of all, no include may run upward between the libraries.

set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/check_layering.sh
bash scripts/setup.sh --tests
jobs=$(nproc)
run_suite() {
  local dir=$1; shift
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQZ_BUILD_TESTS=ON "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  (cd "$dir" && ctest -j "${QZ_CTEST_JOBS:-$jobs}" --output-on-failure --timeout 300)
}
run_suite build -DQZ_BUILD_BENCH=ON
ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_suite build-asan -DQZ_SANITIZE=ON -DQZ_BUILD_BENCH=OFF -DQZ_BUILD_FUZZ=OFF
bash scripts/tsan.sh build-tsan

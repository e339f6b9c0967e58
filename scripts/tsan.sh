#!/bin/sh
# Builds the shared-memory pool's stress test alone under ThreadSanitizer and runs it.
# Usage: scripts/tsan.sh [build folder, default build-tsan]
set -e
cd "$(dirname "$0")/.."
dir=${1:-build-tsan}
cmake -S . -B "$dir" -DQZ_TSAN=ON -DQZ_BUILD_BENCH=OFF >/dev/null
cmake --build "$dir" -j "$(nproc)" --target messaging_shm_stress
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ${TSAN_OPTIONS}" "$dir/messaging/messaging_shm_stress"

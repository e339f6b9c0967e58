#!/bin/sh
# Builds the stress tests alone under ThreadSanitizer and runs them: the shared-memory pool's
# lists and the price-subscription message pool.
# Usage: scripts/tsan.sh [build folder, default build-tsan]
set -e
cd "$(dirname "$0")/.."
dir=${1:-build-tsan}
cmake -S . -B "$dir" -DQZ_TSAN=ON -DQZ_BUILD_BENCH=OFF >/dev/null
cmake --build "$dir" -j "$(nproc)" --target messaging_shm_stress core_pool_stress
for test in messaging/messaging_shm_stress core/core_pool_stress; do
  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ${TSAN_OPTIONS}" "$dir/$test"
done

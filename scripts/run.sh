#!/usr/bin/env bash
# Builds the server and runs its main job locally in console mode: the stand-in messaging
# daemon first, then palvoren with the built-in default configuration, each with a private
# registry, object namespace and working folder. Ctrl+C stops both.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD
bash scripts/setup.sh
cmake -S . -B build-run -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQZ_BUILD_TESTS=OFF -DQZ_BUILD_BENCH=OFF >/dev/null
cmake --build build-run -j "$(nproc)" --target palvoren qzmd qzreg qzscm qzsc
work=${PALVOREN_WORKDIR:-$top/build-run/run}
mkdir -p "$work/logfiles"
export QZ_REGISTRY_ROOT=${QZ_REGISTRY_ROOT:-$work/registry}
export QZ_OBJECT_NAMESPACE=${QZ_OBJECT_NAMESPACE:-palvoren-local-}
export QZM_SMQ_REQUEST_PORT=${QZM_SMQ_REQUEST_PORT:-10400}
cd "$work"
"$top/build-run/qzmd/qzmd" --port="$QZM_SMQ_REQUEST_PORT" --log="$work/logfiles/qzmd.log" &
daemon=$!
trap 'kill "$daemon" 2>/dev/null || true; wait "$daemon" 2>/dev/null || true' EXIT
"$top/build-run/plvsource/palvoren" NOSVC L2C "$@"

#!/usr/bin/env bash
# Builds the server and runs its main job locally in console mode against the stand-in
# messaging daemon, with a private registry, object namespace and working folder.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQZ_BUILD_TESTS=OFF -DQZ_BUILD_BENCH=OFF >/dev/null
cmake --build build -j "$(nproc)"
work=${PALVOREN_WORKDIR:-$PWD/build/run}
mkdir -p "$work"
export QZ_REGISTRY_ROOT=${QZ_REGISTRY_ROOT:-$work/registry}
export QZ_OBJECT_NAMESPACE=${QZ_OBJECT_NAMESPACE:-palvoren-local-}
cd "$work"
exec "$OLDPWD/build/plvsource/palvoren" NOSVC L2C "$@"

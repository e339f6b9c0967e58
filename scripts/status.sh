#!/usr/bin/env bash
# Shows which servers answer on the site that scripts/run.sh runs: installs build-run/ into
# build-run/install (the first time whole, then what changed), builds the example peer
# (examples/peer) against that install in build-run/peer, and pings with it. Reads run.sh's
# variables with run.sh's defaults: PALVOREN_WORKDIR [build-run/run], QZM_SMQ_REQUEST_PORT
# [10400], QZ_OBJECT_NAMESPACE [palvoren-local-], QZ_REGISTRY_ROOT [<working folder>/registry],
# and PALVOREN_BUILD_DIR (a build folder whose example peer, <folder>/examples/peer/ping_peer,
# is used as it is: nothing is installed or built). Prints "reply N: palvoren at <address>" for
# each answer; the peer's log lines go to the site's log folder. Exit code: 0 a server
# answered, 1 none did within 5 s (an unanswered ping is asked again every half second), 2 the
# peer could not link to the daemon or nothing is built (standard error says why).
set -euo pipefail
umask 007
cd "$(dirname "$0")/.."
top=$PWD
say() { echo "status.sh: $*" >&2; }
work=${PALVOREN_WORKDIR:-$top/build-run/run}
if [ ! -f "$work/config/aconfig.xml" ]; then
  say "nothing to ask: $work has no configuration (bash scripts/run.sh first)"
  exit 2
fi
if [ -n "${PALVOREN_BUILD_DIR:-}" ]; then
  case $PALVOREN_BUILD_DIR in
    /*) peer=$PALVOREN_BUILD_DIR/examples/peer/ping_peer ;;
    *) peer=$top/$PALVOREN_BUILD_DIR/examples/peer/ping_peer ;;
  esac
  if [ ! -x "$peer" ]; then
    say "nothing to ask with: $peer is not built (cmake --build $PALVOREN_BUILD_DIR --target ping_peer)"
    exit 2
  fi
else
  if [ ! -x build-run/plvsource/palvoren ]; then
    say "nothing to ask with: build-run/ is not built (bash scripts/run.sh first)"
    exit 2
  fi
  prefix=$top/build-run/install
  quietly() {
    local log=$1; shift
    if ! "$@" >"$log" 2>&1; then cat "$log" >&2; exit 2; fi
  }
  quietly build-run/install.log cmake --install build-run --prefix "$prefix"
  if [ ! -f build-run/peer/CMakeCache.txt ]; then
    quietly build-run/peer-configure.log cmake -S "$prefix/share/palvoren/examples/peer" -B build-run/peer \
      -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_TYPE=RelWithDebInfo
  fi
  quietly build-run/peer-build.log cmake --build build-run/peer
  peer=$top/build-run/peer/ping_peer
fi
export QZM_SMQ_REQUEST_PORT=${QZM_SMQ_REQUEST_PORT:-10400}
export QZ_OBJECT_NAMESPACE=${QZ_OBJECT_NAMESPACE:-palvoren-local-}
export QZ_REGISTRY_ROOT=${QZ_REGISTRY_ROOT:-$work/registry}
say "asking on 127.0.0.1:$QZM_SMQ_REQUEST_PORT, object namespace \"$QZ_OBJECT_NAMESPACE\", configuration $work/config"
cd "$work"
exec "$peer" -aconfigpath "$work/config"

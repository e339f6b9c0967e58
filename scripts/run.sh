#!/usr/bin/env bash
# Builds the server and runs it locally as a site runs it: the stand-in service manager with
# the messaging daemon registered and started as the service "qzmd", the registry keys an
# installation leaves, the sample site configuration (examples/site/aconfig.xml) with this
# box's folders in its local file, and palvoren in console mode logging to the terminal, each
# with a private registry, object namespace and working folder. Ctrl+C stops the server; the
# manager then stops the daemon.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD
# PALVOREN_BUILD_DIR: a build folder whose programs are used as they are (the tests' way).
if [ -n "${PALVOREN_BUILD_DIR:-}" ]; then
  bin=$PALVOREN_BUILD_DIR
else
  bash scripts/setup.sh
  cmake -S . -B build-run -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQZ_BUILD_TESTS=OFF -DQZ_BUILD_BENCH=OFF >/dev/null
  cmake --build build-run -j "$(nproc)" --target palvoren qzmd qzreg qzscm qzsc
  bin=$top/build-run
fi
work=${PALVOREN_WORKDIR:-$top/build-run/run}
mkdir -p "$work/config" "$work/logfiles" "$work/data" "$work/audit"
export QZ_REGISTRY_ROOT=${QZ_REGISTRY_ROOT:-$work/registry}
export QZ_OBJECT_NAMESPACE=${QZ_OBJECT_NAMESPACE:-palvoren-local-}
export QZM_SMQ_REQUEST_PORT=${QZM_SMQ_REQUEST_PORT:-10400}
export QZ_SCM_SOCKET=${QZ_SCM_SOCKET:-$work/scm.sock}

# The site's configuration, with this box's folders.
cp examples/site/aconfig.xml "$work/config/aconfig.xml"
value() { printf '  <config-value dn="%s"><value>%s</value></config-value>\n' "$1" "$2"; }
{
  echo '<?xml version="1.0" encoding="UTF-8"?>'
  echo '<config-values>'
  value AConfig.Core.LogfileDir "$work/logfiles"
  value AConfig.Core.DatfileDir "$work/data"
  value AConfig.Core.ConfigDir "$work/config"
  value AConfig.Core.Palv.ConfigDir "$work/config"
  value AConfig.Core.AuditfileDir "$work/audit"
  echo '</config-values>'
} >"$work/config/aconfig_local.xml"

# What an installation leaves in the registry: where the configuration is, and the services key.
"$bin/platform/qzreg" set 'HKLM\SOFTWARE\Quenmark\AConfig' FileLocation REG_SZ "$work/config"
"$bin/platform/qzreg" set 'HKLM\SOFTWARE\Quenmark\Services' palvoren REG_DWORD 0

# The service manager, out of the terminal's reach (Ctrl+C is the server's), with the daemon.
echo "qzmd $bin/qzmd/qzmd --service --log=$work/logfiles/qzmd.log" >"$work/services.conf"
cd "$work"
setsid "$bin/platform/qzscm" --config "$work/services.conf" >>"$work/logfiles/qzscm.out" 2>&1 &
manager=$!
echo "$manager" >"$work/qzscm.pid"
trap 'kill "$manager" 2>/dev/null || true; wait "$manager" 2>/dev/null || true' EXIT
for _ in $(seq 50); do [ -S "$QZ_SCM_SOCKET" ] && break; sleep 0.1; done
"$bin/platform/qzsc" start qzmd >/dev/null
"$bin/plvsource/palvoren" NOSVC L2C -SLEEP 0 "$@"

#!/usr/bin/env bash
# Builds the server and runs it locally as a site runs it: the stand-in service manager with
# the messaging daemon registered and started as the service "qzmd", the registry keys an
# installation leaves, the sample site configuration (examples/site/aconfig.xml) with this
# box's folders in its local file, and palvoren in console mode logging to the terminal, each
# with a private registry, object namespace and working folder. Ctrl+C or SIGTERM stops the
# server; the manager then stops the daemon. Arguments are passed on to palvoren.
#
# Read from the environment (defaults in brackets):
#   PALVOREN_BUILD_DIR    a build folder whose programs are used as they are, nothing is built
#                         or installed [none: scripts/setup.sh, then build-run/ is built]
#   PALVOREN_WORKDIR      the working folder [build-run/run]
#   QZM_SMQ_REQUEST_PORT  the daemon's request port [10400]
#   QZ_OBJECT_NAMESPACE   the prefix of the named objects in /dev/shm [palvoren-local-]
#   QZ_REGISTRY_ROOT      the registry store [<working folder>/registry]
#   QZ_SCM_SOCKET         the service manager's socket [<working folder>/scm.sock]
# One run per working folder: a second one is refused while the first runs.
set -euo pipefail
# What this script and the programs create is for the owner and the group only.
umask 007
cd "$(dirname "$0")/.."
top=$PWD
say() { echo "run.sh: $*" >&2; }

work=${PALVOREN_WORKDIR:-$top/build-run/run}
mkdir -p "$work/config" "$work/logfiles" "$work/data" "$work/audit" "$work/registry"
chmod 0770 "$work" "$work/config" "$work/logfiles" "$work/data" "$work/audit" "$work/registry"
# Held by this script and the programs it starts, for as long as any of them runs.
exec 9>>"$work/run.lock"
chmod 0660 "$work/run.lock"
# The processes other than this script that hold the lock, one "<pid> <name> <run.sh or ->" a
# line (the last word: whether the process is a run.sh script).
lock_holders() (
  exec 9>&-
  lock=$(realpath "$work/run.lock")
  find /proc/[0-9]*/fd -lname "$lock" 2>/dev/null | while read -r fd; do
    pid=${fd#/proc/}; pid=${pid%%/*}
    # Not this script, nor a subshell of it that still holds the lock.
    [ "$pid" != "$$" ] || continue
    [ "$(sed -n 's/^PPid:[[:space:]]*//p' "/proc/$pid/status" 2>/dev/null)" != "$$" ] || continue
    name=$(head -zn 1 "/proc/$pid/cmdline" 2>/dev/null | tr -d '\0' || true)
    name=${name##*/}
    script=-
    tr '\0' '\n' <"/proc/$pid/cmdline" 2>/dev/null | grep -q '/run\.sh$\|^run\.sh$' && script=run.sh
    [ -n "$name" ] || continue
    echo "$pid $name $script"
  done | sort -un || true
)
# "<name> pid <pid>, ..." of the holders given.
named() { awk '{ printf "%s%s pid %s", (NR > 1 ? ", " : ""), $2, $1 }'; }
if ! flock -n 9; then
  holders=$(lock_holders)
  if grep -q ' run\.sh$' <<<"$holders"; then
    scripts=$(awk '$3 == "run.sh" { print $1 }' <<<"$holders" | head -n 1)
    manager=$(cat "$work/qzscm.pid" 2>/dev/null || true)
    running="run.sh pid $scripts"
    if [ -n "$manager" ] && kill -0 "$manager" 2>/dev/null; then running="service manager pid $manager"; fi
    say "another run.sh already runs in $work ($running):" \
        "stop it first (Ctrl+C in its terminal, or kill $scripts), or give this one PALVOREN_WORKDIR," \
        "QZM_SMQ_REQUEST_PORT and QZ_OBJECT_NAMESPACE of its own"
    exit 1
  fi
  # A run whose script was killed: its programs still hold the lock. Ours are stopped as their
  # script would stop them (the server first, then the manager, which stops the daemon).
  ours=$(awk '$2 ~ /^(palvoren|qzscm|qzmd|qzmrd)$/' <<<"$holders")
  others=$(awk '$2 !~ /^(palvoren|qzscm|qzmd|qzmrd)$/' <<<"$holders")
  if [ -n "$others" ]; then
    say "a run in $work whose run.sh is gone is still held by $(named <<<"$holders"): stop them" \
        "(kill $(awk '{ print $1 }' <<<"$holders" | tr '\n' ' ' | sed 's/ $//')) and start run.sh again"
    exit 1
  fi
  if [ -n "$ours" ]; then
    say "a run in $work whose run.sh is gone still runs: $(named <<<"$ours"); stopping them"
    for group in palvoren 'qzscm|qzmd|qzmrd'; do
      awk -v g="^($group)\$" '$2 ~ g { print $1 }' <<<"$ours" | xargs -r kill -s TERM 2>/dev/null || true
      for _ in $(seq 300); do
        [ -z "$(awk -v g="^($group)\$" '$2 ~ g' <<<"$(lock_holders)")" ] && break
        sleep 0.1
      done
    done
  fi
  if ! flock -w 10 9; then
    holders=$(lock_holders)
    say "$work/run.lock is still held by ${holders:+$(named <<<"$holders")}: stop them" \
        "(kill -KILL $(awk '{ print $1 }' <<<"$holders" | tr '\n' ' ' | sed 's/ $//')) and start run.sh again"
    exit 1
  fi
  if [ -n "$ours" ]; then
    # What a killed manager leaves: a socket nobody listens on would pass for the new one's.
    rm -f "${QZ_SCM_SOCKET:-$work/scm.sock}" "$work/qzscm.pid"
    say "stopped; this run takes $work over"
  fi
fi

if [ -n "${PALVOREN_BUILD_DIR:-}" ]; then
  bin=$PALVOREN_BUILD_DIR
else
  bash scripts/setup.sh
  mkdir -p build-run
  say "configuring build-run/ (cmake, RelWithDebInfo, without tests and benchmarks)"
  if ! cmake -S . -B build-run -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQZ_BUILD_TESTS=OFF -DQZ_BUILD_BENCH=OFF \
      >build-run/configure.log 2>&1; then
    cat build-run/configure.log >&2
    exit 1
  fi
  say "building build-run/ (the libraries and palvoren, qzmd, qzmrd, qzreg, qzscm, qzsc, the example peer)"
  cmake --build build-run -j "$(nproc)"
  bin=$top/build-run
fi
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
chmod 0660 "$work/config/aconfig.xml" "$work/config/aconfig_local.xml"

# What an installation leaves in the registry: where the configuration is, and the services key.
"$bin/platform/qzreg" set 'HKLM\SOFTWARE\Quenmark\AConfig' FileLocation REG_SZ "$work/config"
"$bin/platform/qzreg" set 'HKLM\SOFTWARE\Quenmark\Services' palvoren REG_DWORD 0
# An interactive run: the loggers write every 500 ms instead of every 10 s (unless set otherwise).
if ! "$bin/platform/qzreg" get 'HKLM\SOFTWARE\Quenmark\QZLogger' DecreaseLoggingPerformance >/dev/null 2>&1; then
  "$bin/platform/qzreg" set 'HKLM\SOFTWARE\Quenmark\QZLogger' DecreaseLoggingPerformance REG_DWORD 1
fi

# The service manager, out of the terminal's reach (Ctrl+C is the server's), with the daemon.
echo "qzmd $bin/qzmd/qzmd --service --log=$work/logfiles/qzmd.log" >"$work/services.conf"
touch "$work/logfiles/qzscm.out"
chmod 0660 "$work/services.conf" "$work/logfiles/qzscm.out"
cd "$work"
setsid "$bin/platform/qzscm" --config "$work/services.conf" >>"$work/logfiles/qzscm.out" 2>&1 &
manager=$!
echo "$manager" >"$work/qzscm.pid"
chmod 0660 "$work/qzscm.pid"
trap 'kill "$manager" 2>/dev/null || true; wait "$manager" 2>/dev/null || true; rm -f "$work/qzscm.pid"' EXIT
for _ in $(seq 50); do [ -S "$QZ_SCM_SOCKET" ] && break; sleep 0.1; done
said=$(stat -c %s "$work/logfiles/qzscm.out")
"$bin/platform/qzsc" start qzmd >/dev/null || true
# The daemon listens on its port, or it ended and said why (to the manager's output, which is
# not the terminal): then this run ends, since the server would link to whatever holds the port.
port_hex=$(printf '0100007F:%04X' "$QZM_SMQ_REQUEST_PORT")
for _ in $(seq 100); do
  read -r daemon _ < <("$bin/platform/qzsc" query qzmd 2>/dev/null || echo 0)
  if [ "${daemon:-0}" = 0 ]; then
    why=$(tail -c +"$((said + 1))" "$work/logfiles/qzscm.out" | grep -o 'qzmd: .*' | tail -n 1 || true)
    say "the messaging daemon could not start: ${why:-it ended without a word} (logfiles/qzscm.out);" \
        "if another program holds 127.0.0.1:$QZM_SMQ_REQUEST_PORT, stop it or give this run a QZM_SMQ_REQUEST_PORT" \
        "of its own"
    exit 1
  fi
  inode=$(awk -v a="$port_hex" '$2 == a && $4 == "0A" { print $10 }' /proc/net/tcp)
  [ -n "$inode" ] && ls -l "/proc/$daemon/fd" 2>/dev/null | grep -q "socket:\[$inode\]" && break
  sleep 0.1
done
# The server in a process group of its own, so that a signal reaches it once: Ctrl+C, SIGTERM
# (as timeout or an operator sends it to this script) and SIGHUP are passed on to it, and this
# script ends with its exit code once it has stopped (and then stops the manager).
server=
for sig in INT TERM HUP; do trap "[ -z \"\$server\" ] || kill -s $sig \"\$server\" 2>/dev/null || true" "$sig"; done
setsid "$bin/plvsource/palvoren" NOSVC L2C -SLEEP 0 "$@" &
server=$!
while kill -0 "$server" 2>/dev/null; do wait "$server" || true; done
wait "$server"

#!/usr/bin/env bash
# The messaging road beside ZeroMQ and NATS, in one sitting: builds a release tree of its own,
# starts the stand-in daemon and a NATS server (each with its own port, object namespace,
# registry root and folder), runs every case of bench/messaging_bench several times with the
# processes pinned, and prints the medians with the ratios, the counts of sent, delivered and
# reported dropped messages per subscriber, the bare futex wake between two processes and the
# machine's load. It stops what it started by pid, and removes the namespace's /dev/shm objects,
# even when a case fails. Not part of the test command.
#
#   scripts/bench_messaging.sh              the table
#   scripts/bench_messaging.sh --callgrind  instructions per message of the 1 to 1 100-byte case
#                                           (publish: DOVmSender::Send; delivery and dispatch:
#                                           the subscriber's receive loop), under valgrind, with
#                                           the heap allocations, locks, copies and clock reads
#                                           per message of each side
#   scripts/bench_messaging.sh --syscalls   system calls per message of the same case (strace -f -c)
#
# Settings (environment): MSG_BENCH_BUILD_DIR (default build-bench), MSG_BENCH_RUNS (5),
# MSG_BENCH_COUNT (messages of a flat-out run, 200000), MSG_BENCH_PACED_COUNT (20000),
# MSG_BENCH_RATE (the paced rate, 10000/s), MSG_BENCH_CPUS (7 CPUs "a,b,c,d,e,f,g": the first
# two for the daemon and the NATS server, the third for the publisher, the rest for the
# subscribers; default the last 7 of this process's set), MSG_BENCH_CALLGRIND_COUNT (2000),
# MSG_BENCH_JOBS (build jobs, 3), MSG_BENCH_SIZES (the payload sizes of the table, "100 4096"),
# MSG_BENCH_KEEP=1 keeps the work folder, MSG_BENCH_BEFORE_DIR (the release build folder of an
# earlier tree, with messaging_bench and qzmd built: its road runs as a fourth transport, "before",
# with a daemon of its own, taking turns with the others, so that before and after are measured
# in one sitting), MSG_BENCH_PORT (the first of the three ports the daemons and the NATS server
# listen on; default a free one from 20000 up), MSG_BENCH_NAMESPACE (the object namespace prefix,
# default "qzmb<pid>_"). A MSG_BENCH_BUILD_DIR configured from another source tree is used as it
# is (not built again), so that the callgrind and system-call counts can be taken of an earlier tree.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD
mode=table
case "${1:-}" in
  "") ;;
  --callgrind) mode=callgrind ;;
  --syscalls) mode=syscalls ;;
  *) echo "usage: $0 [--callgrind | --syscalls]" >&2; exit 2 ;;
esac

runs=${MSG_BENCH_RUNS:-5}
count=${MSG_BENCH_COUNT:-200000}
paced_count=${MSG_BENCH_PACED_COUNT:-20000}
rate=${MSG_BENCH_RATE:-10000}
cg_count=${MSG_BENCH_CALLGRIND_COUNT:-2000}
read -r -a sizes <<<"${MSG_BENCH_SIZES:-100 4096}"
build=${MSG_BENCH_BUILD_DIR:-$top/build-bench}

# ---- the release tree ----
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
home=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$build/CMakeCache.txt" 2>/dev/null || true)
if [ -z "$home" ] || [ "$(realpath "$home")" = "$(realpath "$top")" ]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DQZ_BUILD_TESTS=OFF -DQZ_BUILD_BENCH=ON -DQZ_BUILD_FUZZ=OFF \
    "${launcher[@]}" >/dev/null
  nice -n10 cmake --build "$build" -j "${MSG_BENCH_JOBS:-3}" --target messaging_bench pool_queue_bench qzmd >/dev/null
else
  echo "using the build of $home as it is" >&2
fi
bench=$build/bench/messaging_bench
floor=$build/bench/pool_queue_bench
[ -x "$bench" ] || { echo "messaging_bench was not built (libzmq-dev / libnats-dev missing? scripts/setup.sh --tests)" >&2; exit 1; }
nats_server=$(command -v nats-server || true)

# ---- CPUs ----
if [ -n "${MSG_BENCH_CPUS:-}" ]; then
  IFS=, read -r -a cpus <<<"$MSG_BENCH_CPUS"
else
  mapfile -t allowed < <(taskset -cp $$ | sed 's/.*: //' | tr ',' '\n' |
    awk -F- '{ if (NF == 2) for (c = $1; c <= $2; ++c) print c; else print $1 }')
  cpus=("${allowed[@]: -7}")
fi
[ ${#cpus[@]} -ge 7 ] || { echo "need 7 CPUs (MSG_BENCH_CPUS), have ${cpus[*]}" >&2; exit 1; }
server_cpus=${cpus[0]},${cpus[1]}
# The publisher and n subscribers: the bench pins its processes to the CPUs of its set in order.
peer_cpus() { local n=$1 list=${cpus[2]} i; for ((i = 0; i < n; ++i)); do list+=,${cpus[3 + i]}; done; echo "$list"; }

# ---- the work folder and what runs in it ----
work=$(mktemp -d /tmp/qzmsgbench.XXXXXX)
ns=${MSG_BENCH_NAMESPACE:-qzmb$$_}
export QZ_OBJECT_NAMESPACE=$ns QZ_REGISTRY_ROOT=$work/registry QZ_SCM_SOCKET=$work/scm.sock
export QZM_DAEMON_SVC_NAME=no_such_daemon
started=()  # the servers
current=""  # the case running now
failures=0
cleanup() {
  local pid
  for pid in $current "${started[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in $current "${started[@]}"; do
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -f /dev/shm/"$ns"* 2>/dev/null || true
  if [ "${MSG_BENCH_KEEP:-0}" = 1 ]; then echo "work folder kept: $work" >&2; else rm -rf "$work"; fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

port_taken() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
free_port() {
  local p=$((20000 + ($$ * 7 + $1) % 12000))
  [ -n "${MSG_BENCH_PORT:-}" ] && p=$((MSG_BENCH_PORT + $1))
  while port_taken "$p"; do p=$((p + 1)); done
  echo "$p"
}
wait_port() {
  local i
  for i in $(seq 100); do port_taken "$1" && return 0; sleep 0.1; done
  echo "nothing listens on port $1" >&2
  return 1
}

qzmd_port=$(free_port 0)
# The daemon's ordinary pool, the receiver queue limit above every burst of the runs.
taskset -c "$server_cpus" "$build/qzmd/qzmd" --port="$qzmd_port" --log="$work/qzmd.log" --queue-limit=16000000 \
  >"$work/qzmd.out" 2>&1 &
started+=($!)
wait_port "$qzmd_port"

# Runs a command in the background, bounded, as the current case (so that a signal to the script
# reaches the trap at once and the case is stopped by its pid); its exit code.
run_bounded() {
  local limit=$1 rc=0; shift
  timeout --kill-after=5 "$limit" "$@" &
  current=$!
  wait "$current" || rc=$?
  current=""
  return "$rc"
}

# One case: writes its line to the results, or a failure line (with what the run said).
run_case() {
  local key=$1 subs=$2; shift 2
  local out=$work/run.out err=$work/run.err
  local program=$bench namespace=$ns
  if [ "$key" != "${key#before/}" ]; then program=$before_bench namespace=${ns}b; fi
  if QZ_OBJECT_NAMESPACE=$namespace run_bounded 180 taskset -c "$(peer_cpus "$subs")" "$program" --subscribers="$subs" "$@" >"$out" 2>"$err" &&
     [ -s "$out" ]; then
    echo "case=$key $(tail -1 "$out")" >>"$work/results.txt"
  else
    echo "case=$key failed" >>"$work/results.txt"
    failures=$((failures + 1))
    cp "$err" "$work/failed.$failures.err"
    { echo "--- $key failed: $*"; grep -v -E ' (10118775|10119883|10118606|10119852|10119895|10118518) ' "$err" | tail -8; } >&2
  fi
  grep -h "slow consumer\|Attempt to write\|refused send" "$err" >>"$work/notes.txt" 2>/dev/null || true
}

if [ "$mode" = callgrind ]; then
  command -v valgrind >/dev/null || { echo "valgrind is not installed" >&2; exit 1; }
  # Each process under callgrind counts inside one function only: the publisher inside
  # DOVmSender::Send, the subscriber inside its receive loop (waits, pops, dispatch, the
  # listener). Two runs of n and 2n messages; their difference over n is the cost of one message
  # without the start and the end. Paced at 1000/s so that every message wakes the subscriber.
  for n in "$cg_count" $((cg_count * 2)); do
    mkdir -p "$work/cg$n"
    run_bounded 900 taskset -c "$(peer_cpus 1)" valgrind --tool=callgrind -q \
      --callgrind-out-file="$work/cg$n/callgrind.out.%p" \
      --toggle-collect='qz_stream_ns::DOVmSender::Send(*' \
      --toggle-collect='qzm::client::cReceiver::ReceiveData(*' \
      "$bench" --transport=qzm --subscribers=1 --size=100 --count="$n" --rate=1000 --port="$qzmd_port" \
      --subject="BENCH.CG.$n" >"$work/cg$n/line" 2>"$work/cg$n/err" || { tail -5 "$work/cg$n/err" >&2; exit 1; }
  done
  ir() {  # the instructions callgrind counted in the process of the role in the run of n messages
    local n=$1 role=$2 pid
    pid=$(tr ' ' '\n' <"$work/cg$n/line" | sed -n "s/^${role}_pid=//p")
    awk '/^(summary|totals):/ { print $2; exit }' "$work/cg$n/callgrind.out.$pid"
  }
  n1=$cg_count
  n2=$((cg_count * 2))
  echo "callgrind, 1 publisher to 1 subscriber, 100-byte opaque payloads, paced at 1000/s:"
  printf '  %-34s %12s %12s %14s\n' "road" "Ir ($n1 msgs)" "Ir ($n2 msgs)" "Ir per message"
  for role in publisher s0; do
    a=$(ir "$n1" "$role")
    b=$(ir "$n2" "$role")
    name="publish (DOVmSender::Send)"
    [ "$role" = s0 ] && name="delivery + dispatch (receive loop)"
    printf '  %-34s %12s %12s %14s\n' "$name" "$a" "$b" "$(((b - a) / (n2 - n1)))"
  done
  # Calls per message, from the same dumps: every call edge to a function of these kinds, summed
  # by the callee's name (callgrind names a function once and then by its number).
  calls() {  # calls of the role in the run of n messages, one line per kind
    local n=$1 role=$2 pid
    pid=$(tr ' ' '\n' <"$work/cg$n/line" | sed -n "s/^${role}_pid=//p")
    awk '
      /^c?fn=/ {
        s = $0; sub(/^c?fn=/, "", s)
        if (match(s, /^\([0-9]+\)/)) { id = substr(s, 1, RLENGTH); rest = substr(s, RLENGTH + 2); if (rest != "") name[id] = rest; s = name[id] }
        sub(/@.*/, "", s)  # a symbol version
        if ($0 ~ /^cfn=/) callee = s
      }
      /^calls=/ { split(substr($0, 7), a, " "); total[callee] += a[1] }
      END {
        for (f in total) {
          k = ""
          if (f ~ /(^|:)(malloc|calloc|realloc)$/) k = "heap allocations (malloc; new goes through it)"
          else if (f ~ /^(pthread_mutex_lock|pthread_mutex_trylock|pthread_rwlock_(rd|wr)lock|pthread_spin_lock)/) k = "locks taken (pthread mutex, rwlock)"
          else if (f ~ /^__(memcpy|memmove|mempcpy)/) k = "memory copies (memcpy, memmove calls)"
          else if (f ~ /^(syscall|__GI_syscall|__futex|futex_wake|futex_wait)/ || f == "syscall") k = "syscall() calls (futex waits and wakes)"
          else if (f ~ /^(clock_gettime|__clock_gettime|__vdso_clock_gettime)/) k = "clock reads"
          if (k != "") sum[k] += total[f]
        }
        for (k in sum) print k "\t" sum[k]
      }' "$work/cg$n/callgrind.out.$pid"
  }
  echo "  calls per message (difference of the two runs over $((n2 - n1)) messages):"
  for role in publisher s0; do
    name="publish"
    [ "$role" = s0 ] && name="delivery + dispatch"
    calls "$n1" "$role" | sort >"$work/calls1"
    calls "$n2" "$role" | sort >"$work/calls2"
    join -t "$(printf '\t')" -a 2 -e 0 -o 0,1.2,2.2 "$work/calls1" "$work/calls2" |
      awk -F '\t' -v n="$((n2 - n1))" -v who="$name" '{ printf "    %-20s %-42s %6.2f\n", who, $1, ($3 - $2) / n }'
  done
  echo "  lines: $(cat "$work/cg$n1/line")"
  echo "  load: $(uptime)"
  exit 0
fi

if [ "$mode" = syscalls ]; then
  command -v strace >/dev/null || { echo "strace is not installed" >&2; exit 1; }
  # The system calls of the whole road (publisher and subscriber processes with all their
  # threads), counted by strace over runs of n and 2n messages paced at 1000/s: their difference
  # over n is the calls of one message.
  for n in "$cg_count" $((cg_count * 2)); do
    mkdir -p "$work/st$n"
    run_bounded 600 taskset -c "$(peer_cpus 1)" strace -f -c -o "$work/st$n/summary" \
      "$bench" --transport=qzm --subscribers=1 --size=100 --count="$n" --rate=1000 --port="$qzmd_port" \
      --subject="BENCH.ST.$n" >"$work/st$n/line" 2>"$work/st$n/err" || { tail -5 "$work/st$n/err" >&2; exit 1; }
  done
  n1=$cg_count
  n2=$((cg_count * 2))
  summary() { awk '$NF ~ /^[a-z_0-9]+$/ && $(NF - 1) ~ /^[0-9]+$/ && $NF != "total" { print $NF "\t" ($(NF - 2) ~ /^[0-9]+$/ && NF == 6 ? $(NF - 2) : $(NF - 1)) }' "$1" | sort; }
  echo "system calls per message, 1 publisher to 1 subscriber, 100-byte opaque payloads, paced at 1000/s (strace -f -c):"
  summary "$work/st$n1/summary" >"$work/sys1"
  summary "$work/st$n2/summary" >"$work/sys2"
  join -t "$(printf '\t')" -a 2 -e 0 -o 0,1.2,2.2 "$work/sys1" "$work/sys2" |
    awk -F '\t' -v n="$((n2 - n1))" '{ d = ($3 - $2) / n; if (d >= 0.01 || d <= -0.01) printf "  %-20s %6.2f\n", $1, d }'
  echo "  lines: $(cat "$work/st$n1/line")"
  echo "  load: $(uptime)"
  exit 0
fi

# ---- the NATS server ----
[ -n "$nats_server" ] || { echo "nats-server is not installed (scripts/setup.sh --tests)" >&2; exit 1; }
nats_port=$(free_port 1)
# Its ordinary configuration with the per-client pending limit raised above every burst.
printf 'listen: 127.0.0.1:%s\nmax_pending: 1073741824\n' "$nats_port" >"$work/nats.conf"
taskset -c "$server_cpus" "$nats_server" -c "$work/nats.conf" >"$work/nats.out" 2>&1 &
started+=($!)
wait_port "$nats_port"

echo "load before: $(uptime)"
# The bare futex wake between two processes, pinned the same way as the 1 to 1 cases.
run_bounded 300 taskset -c "$(peer_cpus 1)" "$floor" --benchmark_filter='^BM_FloorFutexWake' --benchmark_repetitions="$runs" \
  --benchmark_format=csv >"$work/futex.csv" 2>/dev/null || true
futex_us=$(awk -F, '/real_time_median/ { print $NF * 1e6 }' "$work/futex.csv" | head -1)
[ -n "$futex_us" ] || futex_us=$(awk -F, 'NR > 1 && /BM_FloorFutexWake/ { print $NF * 1e6; exit }' "$work/futex.csv")

transports=(qzm zmq nats)
if [ -n "${MSG_BENCH_BEFORE_DIR:-}" ]; then
  before_bench=$MSG_BENCH_BEFORE_DIR/bench/messaging_bench
  [ -x "$before_bench" ] && [ -x "$MSG_BENCH_BEFORE_DIR/qzmd/qzmd" ] ||
    { echo "MSG_BENCH_BEFORE_DIR has no bench/messaging_bench and qzmd/qzmd" >&2; exit 1; }
  before_port=$(free_port 2)
  QZ_OBJECT_NAMESPACE=${ns}b taskset -c "$server_cpus" "$MSG_BENCH_BEFORE_DIR/qzmd/qzmd" --port="$before_port" \
    --log="$work/qzmd-before.log" --queue-limit=16000000 >"$work/qzmd-before.out" 2>&1 &
  started+=($!)
  wait_port "$before_port"
  transports=(before qzm zmq nats)
fi
args_of() {
  case $1 in
    before) echo "--port=$before_port" ;;
    qzm) echo "--port=$qzmd_port" ;;
    zmq) echo "--endpoint=ipc://$work/zmq.$2.sock" ;;
    nats) echo "--url=nats://127.0.0.1:$nats_port" ;;
  esac
}
# The transports side by side within every round.
for ((r = 1; r <= runs; ++r)); do
  for subs in 1 4; do
    for size in "${sizes[@]}"; do
      for t in "${transports[@]}"; do
        tag=$r.$subs.$size
        # shellcheck disable=SC2046
        run_case "$t/$subs/$size/flat" "$subs" --transport="${t/before/qzm}" --size="$size" --count="$count" \
          --subject="BENCH.F.$tag" $(args_of "$t" "f$tag")
        # shellcheck disable=SC2046
        run_case "$t/$subs/$size/paced" "$subs" --transport="${t/before/qzm}" --size="$size" --count="$paced_count" \
          --rate="$rate" --subject="BENCH.P.$tag" $(args_of "$t" "p$tag")
      done
    done
  done
  echo "round $r of $runs done: $(uptime)" >&2
done
echo "load after:  $(uptime)"

awk -v futex="$futex_us" -v runs="$runs" -v sizes="${sizes[*]}" -v transports="${transports[*]}" '
function median(list,   n, a, i, j, t) {
  n = split(list, a, " ")
  for (i = 2; i <= n; ++i) for (j = i; j > 1 && a[j - 1] + 0 > a[j] + 0; --j) { t = a[j]; a[j] = a[j - 1]; a[j - 1] = t }
  if (n == 0) return 0
  return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
}
{
  delete f
  for (i = 1; i <= NF; ++i) { k = $i; sub(/=.*/, "", k); v = $i; sub(/^[^=]*=/, "", v); f[k] = v }
  c = f["case"]
  if ($2 == "failed") { failed[c]++; next }
  n = f["subscribers"]
  worst_med = 0; worst_p99 = 0
  for (s = 0; s < n; ++s) {
    if (f["s" s "_median_us"] + 0 > worst_med) worst_med = f["s" s "_median_us"] + 0
    if (f["s" s "_p99_us"] + 0 > worst_p99) worst_p99 = f["s" s "_p99_us"] + 0
    deliv[c, s] += f["s" s "_delivered"]
    idle[c] += f["s" s "_ended_idle"]
    drop[c, s] += f["s" s "_dropped"]
    lines[c, s] += f["s" s "_slow_lines"]
  }
  subsOf[c] = n
  rates[c] = rates[c] " " f["per_subscriber_per_s"]
  meds[c] = meds[c] " " worst_med
  p99s[c] = p99s[c] " " worst_p99
  sent[c] += f["sent"]; refused[c] += f["send_failed"]; publog[c] += f["pub_slow_lines"]
}
END {
  printf "\nmedians of %d runs; msgs/s per subscriber (the slowest one of a run); latency: the worst subscriber of a run\n", runs
  printf "%-6s %4s %5s | %11s %8s %8s | %9s %9s %8s %8s\n", "", "subs", "bytes", "flat msgs/s", "x zmq", "x nats", "lat med", "lat p99", "x zmq", "x nats"
  split("1 4", subsList, " "); nSizes = split(sizes, sizeList, " "); nT = split(transports, tList, " ")
  for (si = 1; si <= 2; ++si) for (zi = 1; zi <= nSizes; ++zi) {
    for (ti = 1; ti <= nT; ++ti) {
      t = tList[ti]; base = subsList[si] "/" sizeList[zi]
      fr[t] = median(rates[t "/" base "/flat"]); lm[t] = median(meds[t "/" base "/paced"]); lp[t] = median(p99s[t "/" base "/paced"])
    }
    for (ti = 1; ti <= nT; ++ti) {
      t = tList[ti]
      printf "%-6s %4s %5s | %11.0f %8.2f %8.2f | %7.1fus %7.1fus %8.2f %8.2f\n", t, subsList[si], sizeList[zi], fr[t],
             fr["zmq"] ? fr[t] / fr["zmq"] : 0, fr["nats"] ? fr[t] / fr["nats"] : 0, lm[t], lp[t],
             lm["zmq"] ? lm[t] / lm["zmq"] : 0, lm["nats"] ? lm[t] / lm["nats"] : 0
    }
  }
  printf "\nbare futex wake between two processes (pool_queue_bench, pinned): %.2f us one way\n", futex
  for (si = 1; si <= 2; ++si) for (zi = 1; zi <= nSizes; ++zi) {
    for (ti = 1; ti <= nT; ++ti) if (tList[ti] == "qzm" || tList[ti] == "before") {
    c = tList[ti] "/" subsList[si] "/" sizeList[zi] "/paced"
    printf "%s latency %s subscriber(s) %s bytes: median %.1f us = %.2f x the futex wake\n", tList[ti], subsList[si], sizeList[zi], median(meds[c]), futex ? median(meds[c]) / futex : 0
    }
  }
  printf "\ncounts over the %d runs of a case: sent (refused sends) / delivered per subscriber / reported dropped per subscriber (the transport'"'"'s own notices: dropped-data notices, ZeroMQ none, NATS its dropped count) / missing per subscriber (sent, neither delivered nor reported) / the receivers'"'"' slow-consumer lines / publisher drop lines (full queue, no buffer, missed destinations) / subscribers that ended with messages missing (nothing new for 3 s)\n", runs
  for (ti = 1; ti <= nT; ++ti) for (si = 1; si <= 2; ++si) for (zi = 1; zi <= nSizes; ++zi) for (mi = 1; mi <= 2; ++mi) {
    c = tList[ti] "/" subsList[si] "/" sizeList[zi] "/" (mi == 1 ? "flat" : "paced")
    d = ""; p = ""; m = ""; l = ""
    for (s = 0; s < subsOf[c]; ++s) {
      d = d " " deliv[c, s]; p = p " " drop[c, s]; m = m " " (sent[c] - deliv[c, s] - drop[c, s]); l = l " " lines[c, s]
    }
    printf "%-22s sent %9d (%d) | delivered%s | dropped%s | missing%s | slow lines%s | pub lines %d%s%s\n", c, sent[c], refused[c], d, p, m, l, publog[c],
           idle[c] ? " | ended missing " idle[c] : "", failed[c] ? " | FAILED RUNS " failed[c] : ""
  }
}' "$work/results.txt"
if [ -s "$work/notes.txt" ]; then
  echo
  echo "log lines of the runs (first of each kind):"
  sed -E 's/^\[[0-9]+\] //; s/QID=0x[0-9a-f]+.*//; s/PID [0-9]+ QID 0x[0-9a-f]+/PID . QID ./' "$work/notes.txt" |
    sort | uniq -c | sort -rn | head -10
fi

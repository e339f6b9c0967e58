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
#                                           the subscriber's receive loop), under valgrind
#
# Settings (environment): MSG_BENCH_BUILD_DIR (default build-bench), MSG_BENCH_RUNS (5),
# MSG_BENCH_COUNT (messages of a flat-out run, 200000), MSG_BENCH_PACED_COUNT (20000),
# MSG_BENCH_RATE (the paced rate, 10000/s), MSG_BENCH_CPUS (7 CPUs "a,b,c,d,e,f,g": the first
# two for the daemon and the NATS server, the third for the publisher, the rest for the
# subscribers; default the last 7 of this process's set), MSG_BENCH_CALLGRIND_COUNT (2000),
# MSG_BENCH_JOBS (build jobs, 3), MSG_BENCH_SIZES (the payload sizes of the table, "100 4096"),
# MSG_BENCH_KEEP=1 keeps the work folder.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD
mode=table
case "${1:-}" in
  "") ;;
  --callgrind) mode=callgrind ;;
  *) echo "usage: $0 [--callgrind]" >&2; exit 2 ;;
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
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DQZ_BUILD_TESTS=OFF -DQZ_BUILD_BENCH=ON -DQZ_BUILD_FUZZ=OFF \
  "${launcher[@]}" >/dev/null
nice -n10 cmake --build "$build" -j "${MSG_BENCH_JOBS:-3}" --target messaging_bench pool_queue_bench qzmd >/dev/null
bench=$build/bench/messaging_bench
floor=$build/bench/pool_queue_bench
[ -x "$bench" ] || { echo "messaging_bench was not built (libzmq-dev / libnats-dev missing? scripts/setup.sh)" >&2; exit 1; }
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
ns="qzmb$$_"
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
  if run_bounded 180 taskset -c "$(peer_cpus "$subs")" "$bench" --subscribers="$subs" "$@" >"$out" 2>"$err" &&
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
  echo "  lines: $(cat "$work/cg$n1/line")"
  echo "  load: $(uptime)"
  exit 0
fi

# ---- the NATS server ----
[ -n "$nats_server" ] || { echo "nats-server is not installed (scripts/setup.sh)" >&2; exit 1; }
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
args_of() {
  case $1 in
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
        run_case "$t/$subs/$size/flat" "$subs" --transport="$t" --size="$size" --count="$count" \
          --subject="BENCH.F.$tag" $(args_of "$t" "f$tag")
        # shellcheck disable=SC2046
        run_case "$t/$subs/$size/paced" "$subs" --transport="$t" --size="$size" --count="$paced_count" \
          --rate="$rate" --subject="BENCH.P.$tag" $(args_of "$t" "p$tag")
      done
    done
  done
  echo "round $r of $runs done: $(uptime)" >&2
done
echo "load after:  $(uptime)"

awk -v futex="$futex_us" -v runs="$runs" -v sizes="${sizes[*]}" '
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
    drop[c, s] += f["s" s "_dropped"] + f["s" s "_slow_lines"]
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
  split("1 4", subsList, " "); nSizes = split(sizes, sizeList, " "); split("qzm zmq nats", tList, " ")
  for (si = 1; si <= 2; ++si) for (zi = 1; zi <= nSizes; ++zi) {
    for (ti = 1; ti <= 3; ++ti) {
      t = tList[ti]; base = subsList[si] "/" sizeList[zi]
      fr[t] = median(rates[t "/" base "/flat"]); lm[t] = median(meds[t "/" base "/paced"]); lp[t] = median(p99s[t "/" base "/paced"])
    }
    for (ti = 1; ti <= 3; ++ti) {
      t = tList[ti]
      printf "%-6s %4s %5s | %11.0f %8.2f %8.2f | %7.1fus %7.1fus %8.2f %8.2f\n", t, subsList[si], sizeList[zi], fr[t],
             fr["zmq"] ? fr[t] / fr["zmq"] : 0, fr["nats"] ? fr[t] / fr["nats"] : 0, lm[t], lp[t],
             lm["zmq"] ? lm[t] / lm["zmq"] : 0, lm["nats"] ? lm[t] / lm["nats"] : 0
    }
  }
  printf "\nbare futex wake between two processes (pool_queue_bench, pinned): %.2f us one way\n", futex
  for (si = 1; si <= 2; ++si) for (zi = 1; zi <= nSizes; ++zi) {
    c = "qzm/" subsList[si] "/" sizeList[zi] "/paced"
    printf "qzm latency %s subscriber(s) %s bytes: median %.1f us = %.2f x the futex wake\n", subsList[si], sizeList[zi], median(meds[c]), futex ? median(meds[c]) / futex : 0
  }
  printf "\ncounts over the %d runs of a case: sent (refused sends) / delivered per subscriber / reported dropped per subscriber (notices + slow-consumer lines) / publisher drop lines (full queue, no buffer, missed destinations) / subscribers that ended with messages missing (nothing new for 3 s)\n", runs
  for (ti = 1; ti <= 3; ++ti) for (si = 1; si <= 2; ++si) for (zi = 1; zi <= nSizes; ++zi) for (mi = 1; mi <= 2; ++mi) {
    c = tList[ti] "/" subsList[si] "/" sizeList[zi] "/" (mi == 1 ? "flat" : "paced")
    d = ""; p = ""
    for (s = 0; s < subsOf[c]; ++s) { d = d " " deliv[c, s]; p = p " " drop[c, s] }
    printf "%-22s sent %9d (%d) | delivered%s | dropped%s | pub lines %d%s%s\n", c, sent[c], refused[c], d, p, publog[c],
           idle[c] ? " | ended missing " idle[c] : "", failed[c] ? " | FAILED RUNS " failed[c] : ""
  }
}' "$work/results.txt"
if [ -s "$work/notes.txt" ]; then
  echo
  echo "log lines of the runs (first of each kind):"
  sed -E 's/^\[[0-9]+\] //; s/QID=0x[0-9a-f]+.*//; s/PID [0-9]+ QID 0x[0-9a-f]+/PID . QID ./' "$work/notes.txt" |
    sort | uniq -c | sort -rn | head -10
fi

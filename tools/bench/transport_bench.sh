#!/usr/bin/env bash
# Sets up a lock manager in a temporary machine root, runs build/bin/lmload against it at 1 and
# 32 clients (ping, lock + free on own files, lock + free on one shared file) and counts the
# system calls of the server and of the client per message (perf where it may, and strace).
#   tools/bench/transport_bench.sh [seconds per run, default 5] [build dir, default build] [modes]
# modes: any of ping, lock, shared (default all three), e.g. "ping lock".
# Only measures: it fails when a run fails, never on a speed.
set -euo pipefail
cd "$(dirname "$0")/../.."

seconds=${1:-5}
build=${2:-build}
modes=${3:-ping lock shared}
bin="$build/bin"
. tools/bench/lock_manager_setup.sh
trap lock_manager_stop EXIT
lock_manager_start "$bin"
name=$lm_name
server_pid=$lm_pid

echo "== $(uptime)"
echo "== $(nproc) cores; lock manager $name, pid $server_pid; $seconds s per run"
# CPU time of the server so far, in clock ticks (user + system): all of it, and that of the
# library's reply threads (named zp-reply).
server_ticks() { awk '{ print $14 + $15 }' "/proc/$server_pid/stat"; }
reply_ticks() {
  local n=0 task
  for task in /proc/"$server_pid"/task/*; do
    [ "$(cat "$task/comm" 2>/dev/null)" = zp-reply ] || continue
    n=$((n + $(awk '{ print $14 + $15 }' "$task/stat" 2>/dev/null || echo 0)))
  done
  echo "$n"
}
ticks_per_second=$(getconf CLK_TCK)
# System calls counted by the kernel's tracepoints where perf may read them: unlike strace, this
# leaves the timing as it is, so it also counts what a thread does while it spins.
perf_counts=""
if command -v perf >/dev/null && perf stat -x, -e raw_syscalls:sys_enter -o /dev/null true 2>/dev/null; then
  perf_counts=yes
fi
perf_count() { awk -F, '$3 == "raw_syscalls:sys_enter" { print $1 + 0 }' "$1"; }
for mode in $modes; do
  for clients in 1 32; do
    before=$(server_ticks)
    replies_before=$(reply_ticks)
    if [ -n "$perf_counts" ]; then
      perf stat -x, -e raw_syscalls:sys_enter -p "$server_pid" -o "$WINROOT/server.perf" 2>/dev/null &
      counter=$!
      line=$(perf stat -x, -e raw_syscalls:sys_enter -o "$WINROOT/client.perf" \
        "$bin/lmload" -a "$name" -c "$clients" -d "$seconds" -m "$mode" 2>/dev/null)
      kill -INT "$counter"
      wait "$counter" || true
    else
      line=$("$bin/lmload" -a "$name" -c "$clients" -d "$seconds" -m "$mode")
    fi
    after=$(server_ticks)
    replies_after=$(reply_ticks)
    ops=$(sed -n 's/.* ops=\([0-9]*\) .*/\1/p' <<<"$line")
    calls=""
    if [ -n "$perf_counts" ]; then
      per_op=1
      [ "$mode" = ping ] || per_op=2
      calls=$(python3 -c "import sys; m = max(1, $ops * $per_op); print('server_calls_per_message=%.2f client_calls_per_round_trip=%.2f' % ($(perf_count "$WINROOT/server.perf") / m, $(perf_count "$WINROOT/client.perf") / m))")
    fi
    python3 -c "import sys; t = ($after - $before) / $ticks_per_second; r = ($replies_after - $replies_before) / $ticks_per_second; n = max(1, $ops); print(sys.argv[1], 'server_cpu_us_per_op=%.2f' % (t * 1e6 / n), 'of_it_reply_threads=%.2f' % (r * 1e6 / n), sys.argv[2])" "$line" "$calls"
  done
done

# calls in strace -c output: the "total" line.
total_calls() { awk '$NF == "total" { print $4 }' "$1"; }
# The calls that move messages: socket reads and writes and the waits for them.
io_calls() {
  awk '$NF ~ /^(sendmsg|sendto|send|recvfrom|recvmsg|recv|read|write|readv|writev|poll|ppoll|epoll_wait|epoll_pwait|epoll_ctl|select)$/ { n += $4 }
       END { print n + 0 }' "$1"
}
top_calls() { awk 'NR > 2 && $1 !~ /^-/ && $NF != "total" { printf "%s %s, ", $NF, $4 }' "$1"; }

if ! command -v strace >/dev/null; then
  echo "== strace not installed: no system call counts"
  exit 0
fi
trace_seconds=$(python3 -c "print(min(2.0, float('$seconds')))")
echo "== system calls per message, by call (strace -c -f, $trace_seconds s runs; tracing slows every call)"
for mode in $modes; do
  [ "$mode" = shared ] && continue
  for clients in 1 32; do
    out="$WINROOT/lmload.out"
    strace -c -f -q -o "$WINROOT/server.strace" -p "$server_pid" &
    tracer=$!
    sleep 0.5
    strace -c -f -q -o "$WINROOT/client.strace" \
      "$bin/lmload" -a "$name" -c "$clients" -d "$trace_seconds" -m "$mode" >"$out"
    kill -INT "$tracer"
    wait "$tracer" || true
    ops=$(sed -n 's/.* ops=\([0-9]*\) .*/\1/p' "$out")
    per_op=1
    [ "$mode" = ping ] || per_op=2
    messages=$((ops * per_op))
    [ "$messages" -gt 0 ] || { echo "transport_bench: no messages in the traced run" >&2; exit 1; }
    python3 - "$mode" "$clients" "$messages" "$(total_calls "$WINROOT/server.strace")" \
      "$(io_calls "$WINROOT/server.strace")" "$(total_calls "$WINROOT/client.strace")" \
      "$(io_calls "$WINROOT/client.strace")" <<'PY'
import sys
mode, clients = sys.argv[1], int(sys.argv[2])
messages, server, server_io, client, client_io = (int(a) for a in sys.argv[3:])
print(f"{mode:6} clients={clients:<3} messages={messages:<8} "
      f"server {server / messages:.2f}/message ({server_io / messages:.2f} socket and wait calls)  "
      f"client {client / messages:.2f}/round trip ({client_io / messages:.2f} socket and wait calls)")
PY
    echo "   server: $(top_calls "$WINROOT/server.strace")"
    echo "   client: $(top_calls "$WINROOT/client.strace")"
  done
done

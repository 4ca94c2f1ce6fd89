#!/usr/bin/env bash
# Runs lmload the same way against a lock manager, a Redis server and a PostgreSQL cluster (each
# only when installed), all started here on free ports of 127.0.0.1 and stopped again: interleaved
# rounds of ping and lock + free cases, then the medians per case and server.
#   tools/bench/compare_servers.sh [seconds per run, default 3] [build dir, default build] [rounds, default 3]
# Redis: ECHO as ping, SET key 1 NX + DEL key as lock + free. PostgreSQL: SELECT 1 as ping,
# pg_advisory_lock + pg_advisory_unlock as lock + free. By hand only: neither server is a
# dependency of the project, and nothing here checks a speed.
set -euo pipefail
cd "$(dirname "$0")/../.."

seconds=${1:-3}
build=${2:-build}
rounds=${3:-3}
[[ $rounds =~ ^[1-9][0-9]*$ ]] || { echo "compare_servers: rounds must be a positive whole number" >&2; exit 2; }
bin="$build/bin"
. tools/bench/lock_manager_setup.sh

scratch=""
redis_pid=""
pg_dir=""
pg_bin=""
pg_as=()

stop_all() {
  set +e
  if [ -n "$redis_pid" ] && kill -0 "$redis_pid" 2>/dev/null; then
    kill -TERM "$redis_pid"
    for _ in $(seq 50); do kill -0 "$redis_pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$redis_pid" 2>/dev/null
    wait "$redis_pid" 2>/dev/null
  fi
  if [ -n "$pg_dir" ] && [ -f "$pg_dir/data/postmaster.pid" ]; then
    local postmaster
    postmaster=$(head -1 "$pg_dir/data/postmaster.pid")
    "${pg_as[@]}" "$pg_bin/pg_ctl" -D "$pg_dir/data" -m fast -w -t 20 stop >/dev/null 2>&1
    if [ -n "$postmaster" ] && kill -0 "$postmaster" 2>/dev/null; then kill -KILL "$postmaster"; fi
  fi
  [ -z "$pg_dir" ] || rm -rf "$pg_dir"
  lock_manager_stop
  [ -z "$scratch" ] || rm -rf "$scratch"
}
trap stop_all EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

scratch=$(mktemp -d "${TMPDIR:-/tmp}/lmcompare-XXXXXX")
echo "== $(uptime)"
echo "== $(nproc) cores; $rounds rounds of $seconds s per run"

lock_manager_start "$bin"
peers=(lm)
peer_args_lm=(-p lm -a "$lm_name")
echo "== lock manager $lm_name, pid $lm_pid"

# Waits until lmload gets an answer from the peer; false when its server is gone or never answers.
wait_for() {
  local server_pid=$1
  shift
  for _ in $(seq 150); do
    if [ -n "$server_pid" ] && ! kill -0 "$server_pid" 2>/dev/null; then return 1; fi
    "$bin/lmload" "$@" -c 1 -d 0.01 >/dev/null 2>&1 && return 0
    sleep 0.2
  done
  return 1
}

if command -v redis-server >/dev/null; then
  redis_port=$(free_port)
  mkdir "$scratch/redis"
  redis-server --port "$redis_port" --bind 127.0.0.1 --save "" --appendonly no --dir "$scratch/redis" \
    --daemonize no --logfile "$scratch/redis/redis.log" >/dev/null 2>&1 &
  redis_pid=$!
  peer_args_redis=(-p redis -H "127.0.0.1:$redis_port")
  if ! wait_for "$redis_pid" "${peer_args_redis[@]}"; then
    echo "compare_servers: redis-server did not start:" >&2
    tail -5 "$scratch/redis/redis.log" >&2 || true
    exit 1
  fi
  peers+=(redis)
  echo "== $(redis-server --version | cut -d' ' -f1-3), pid $redis_pid, port $redis_port"
else
  echo "== redis-server not installed: no Redis column"
fi

# PostgreSQL's programs: on the path, or in the newest of Debian's versioned folders.
for dir in "$(dirname "$(command -v initdb 2>/dev/null || echo /nonexistent/x)")" \
           $(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V -r); do
  if [ -x "$dir/initdb" ] && [ -x "$dir/pg_ctl" ] && [ -x "$dir/postgres" ]; then
    pg_bin=$(readlink -f "$dir")
    break
  fi
done
if [ -z "$pg_bin" ]; then
  echo "== PostgreSQL not installed: no PostgreSQL column"
elif [ "$(id -u)" = 0 ] && ! id postgres >/dev/null 2>&1; then
  echo "== PostgreSQL refuses to run as root and there is no user postgres: no PostgreSQL column"
else
  # The cluster belongs to the user that runs it; as root that is postgres.
  [ "$(id -u)" != 0 ] || pg_as=(runuser -u postgres --)
  pg_dir=$(mktemp -d "${TMPDIR:-/tmp}/lmcompare-pg-XXXXXX")
  [ "$(id -u)" != 0 ] || chown postgres "$pg_dir"
  pg_port=$(free_port)
  if ! "${pg_as[@]}" "$pg_bin/initdb" -D "$pg_dir/data" --auth=trust -U postgres --no-sync \
      >"$scratch/initdb.log" 2>&1; then
    echo "compare_servers: initdb failed:" >&2
    tail -5 "$scratch/initdb.log" >&2
    exit 1
  fi
  if ! "${pg_as[@]}" "$pg_bin/pg_ctl" -D "$pg_dir/data" -l "$pg_dir/server.log" -w -t 30 \
      -o "-c listen_addresses=127.0.0.1 -p $pg_port -k $pg_dir" start >/dev/null 2>&1; then
    echo "compare_servers: PostgreSQL did not start:" >&2
    tail -5 "$pg_dir/server.log" >&2 || true
    exit 1
  fi
  peer_args_pg=(-p pg -H "127.0.0.1:$pg_port")
  wait_for "" "${peer_args_pg[@]}" || { echo "compare_servers: PostgreSQL does not answer" >&2; exit 1; }
  peers+=(pg)
  echo "== PostgreSQL $("$pg_bin/postgres" --version | awk '{ print $3 }'), port $pg_port"
fi

cases=("ping 1" "ping 32" "lock 1" "lock 32" "shared 32")
results="$scratch/results"
: >"$results"
for round in $(seq "$rounds"); do
  echo "== round $round: $(uptime | sed 's/.*load average/load average/')"
  for case in "${cases[@]}"; do
    read -r mode clients <<<"$case"
    for peer in "${peers[@]}"; do
      declare -n args="peer_args_$peer"
      line=$("$bin/lmload" "${args[@]}" -c "$clients" -d "$seconds" -m "$mode")
      unset -n args
      echo "$line"
      echo "$mode $clients $peer $line" >>"$results"
    done
  done
done
echo "== $(uptime)"

python3 - "$results" "${peers[@]}" <<'PY'
import re, statistics, sys
path, peers = sys.argv[1], sys.argv[2:]
names = {"lm": "lock manager", "redis": "Redis", "pg": "PostgreSQL"}
cases = [("ping", "1", "ping, 1 client"), ("ping", "32", "ping, 32 clients"),
         ("lock", "1", "lock + free, 1 client"), ("lock", "32", "lock + free, 32 clients, own key each"),
         ("shared", "32", "lock + free, 32 clients, one shared key")]
runs = {}
for row in open(path):
    mode, clients, peer, line = row.split(" ", 3)
    fields = dict(re.findall(r"(\w+)=([\d.]+)", line))
    runs.setdefault((mode, clients, peer), []).append((float(fields["ops_per_s"]), float(fields["p50_us"])))
print()
print(f"medians of {max(len(v) for v in runs.values())} rounds (operations per second; p50 at 1 client)")
print("| | " + " | ".join(names[p] for p in peers) + " |")
print("|---|" + "---|" * len(peers))
for mode, clients, title in cases:
    cells = []
    for p in peers:
        got = runs.get((mode, clients, p))
        if not got:
            cells.append("")
            continue
        cell = f"{statistics.median(r[0] for r in got):,.0f}/s"
        if clients == "1":
            cell += f" (p50 {statistics.median(r[1] for r in got):.1f} µs)"
        cells.append(cell)
    print(f"| {title} | " + " | ".join(cells) + " |")
PY

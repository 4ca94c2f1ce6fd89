# Sourced by the bench scripts: a lock manager at the console's proposed limits, installed and
# started as a service in a temporary machine root, and stopped and removed again.
#   free_port              prints a free TCP port of 127.0.0.1
#   lock_manager_start BIN sets and exports WINROOT, sets lm_name and lm_pid; exits on failure
#   lock_manager_stop      stops and removes it with its machine root; safe at any point, also
#                          before or during lock_manager_start (call it from the EXIT trap)

lm_script=$(basename "$0" .sh)
lm_bin=""
lm_name=""
lm_pid=""
lm_service=""

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

lock_manager_start() {
  lm_bin=$1
  local program
  for program in lmload winctl lockhost.exe zeltaplat8.dll zeltadb8.dll; do
    [ -e "$lm_bin/$program" ] || { echo "$lm_script: $lm_bin/$program is missing; build first" >&2; exit 1; }
  done

  WINROOT=$(mktemp -d "${TMPDIR:-/tmp}/lmbench-XXXXXX")
  export WINROOT
  local port key folder winctl="$lm_bin/winctl"
  port=$(free_port)
  lm_name="LMBench:$port"
  lm_service="Zelta Embedded ($lm_name)"
  key="HKLM\\SOFTWARE\\Tarnwick\\Zelta Embedded\\Services\\Lock Manager - $lm_name"
  folder="$WINROOT/drive_c/LMBench"

  # The console's proposed limits for a new lock manager.
  "$winctl" reg add "$key" /v LockManagerName /t REG_SZ /d "$lm_name" >/dev/null
  "$winctl" reg add "$key" /v MAXUSERS /t REG_DWORD /d 32 >/dev/null
  "$winctl" reg add "$key" /v MAXFILES /t REG_DWORD /d 400 >/dev/null
  "$winctl" reg add "$key" /v MAXQUEUES /t REG_DWORD /d 512 >/dev/null
  mkdir -p "$folder"
  for program in lockhost.exe zeltaplat8.dll zeltadb8.dll; do cp "$lm_bin/$program" "$folder/"; done
  "$winctl" sc create "$lm_service" binPath= "\"C:\\LMBench\\lockhost.exe\"- $lm_name" >/dev/null
  "$winctl" sc start "$lm_service" >/dev/null

  local exe
  for _ in $(seq 100); do
    for exe in /proc/[0-9]*/exe; do
      if [ "$(readlink "$exe" 2>/dev/null)" = "$folder/lockhost.exe" ]; then
        lm_pid=$(basename "$(dirname "$exe")")
      fi
    done
    if [ -n "$lm_pid" ] && "$lm_bin/lmload" -a "$lm_name" -c 1 -d 0.01 >/dev/null 2>&1; then break; fi
    sleep 0.1
  done
  [ -n "$lm_pid" ] || { echo "$lm_script: the lock manager did not start" >&2; exit 1; }
}

lock_manager_stop() {
  [ -n "${WINROOT:-}" ] || return 0
  if [ -n "$lm_service" ]; then
    local winctl="$lm_bin/winctl"
    "$winctl" sc stop "$lm_service" >/dev/null 2>&1 || true
    for _ in $(seq 100); do
      "$winctl" sc query "$lm_service" 2>/dev/null | grep -q RUNNING || break
      sleep 0.1
    done
    "$winctl" sc delete "$lm_service" >/dev/null 2>&1 || true
  fi
  # A lock manager that did not stop ends here: nothing else may keep its machine root.
  if [ -n "$lm_pid" ] && kill -0 "$lm_pid" 2>/dev/null; then kill -KILL "$lm_pid" || true; fi
  rm -rf "$WINROOT"
  WINROOT=""
}

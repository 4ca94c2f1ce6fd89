#!/usr/bin/env bash
# Quick start on a fresh Debian machine, as root: install the build's packages, build, set up
# the default lock manager "LockManager" in the machine root (WINROOT, else $HOME/.winroot)
# and ping it with lockprobe. Running it again rebuilds and restarts the lock manager.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "$(id -u)" -ne 0 ]; then
  echo "quickstart: run as root (sudo bash tools/quickstart.sh)" >&2
  exit 1
fi

# The packages are the ones CI installs: read from its script, kept in one place.
packages=$(awk '
  /apt-get install/ { on = 1 }
  on { for (i = 1; i <= NF; i++) if ($i !~ /^-/ && $i != "\\" && $i != "apt-get" && $i != "install") print $i
       if ($NF != "\\") on = 0 }' .ci/run)
if [ -z "$packages" ]; then
  echo "quickstart: no package list found in .ci/run" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update
# shellcheck disable=SC2086
apt-get install -y --no-install-recommends $packages

cmake -S . -B build -G Ninja
cmake --build build

# Every tool below works in the same machine root.
export WINROOT="${WINROOT:-$HOME/.winroot}"
mkdir -p "$WINROOT"

name=LockManager
folder='C:\LockManager'
host_folder="$WINROOT/drive_c/LockManager"
service="Zelta Embedded ($name)"
key="HKLM\\SOFTWARE\\Tarnwick\\Zelta Embedded\\Services\\Lock Manager - $name"
winctl=build/bin/winctl

# The console's proposed limits for a new lock manager.
max_users=32
max_files=400
max_queues=512

"$winctl" reg add "$key" /v LockManagerName /t REG_SZ /d "$name" >/dev/null
"$winctl" reg add "$key" /v MAXUSERS /t REG_DWORD /d "$max_users" >/dev/null
"$winctl" reg add "$key" /v MAXFILES /t REG_DWORD /d "$max_files" >/dev/null
"$winctl" reg add "$key" /v MAXQUEUES /t REG_DWORD /d "$max_queues" >/dev/null

state() { "$winctl" sc query "$service" 2>/dev/null | awk '/STATE/ { print $4 }'; }

# A running lock manager is stopped first, so that it runs the files just built.
if [ "$(state)" = RUNNING ]; then
  "$winctl" sc stop "$service" >/dev/null
  for _ in $(seq 100); do
    [ "$(state)" = STOPPED ] && break
    sleep 0.1
  done
fi

mkdir -p "$host_folder"
for file in lockhost.exe zeltaplat8.dll zeltadb8.dll; do
  # Through a new file and a rename: a program still ending keeps its old image.
  cp -f "build/bin/$file" "$host_folder/.$file.new"
  mv -f "$host_folder/.$file.new" "$host_folder/$file"
done

if ! "$winctl" sc query "$service" >/dev/null 2>&1; then
  "$winctl" sc create "$service" binPath= "\"$folder\\lockhost.exe\"- $name" >/dev/null
fi
"$winctl" sc start "$service"

# The service reports running before it listens: a refused connection is tried again.
for _ in $(seq 50); do
  status=0
  output=$(build/bin/lockprobe -a "$name") || status=$?
  case "$output" in
    *"Failed to connect"*) sleep 0.2 ;;
    *) break ;;
  esac
done
printf '%s\n' "$output"
exit "$status"

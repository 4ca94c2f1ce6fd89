#!/usr/bin/env bash
# Quick start on a fresh Debian machine, as root: install the build's packages, build, put the
# installed file set into C:\LockManager of the machine root (WINROOT, else $HOME/.winroot), let the
# console set up the default lock manager "LockManager" unattended ("lockconsole /a", headless) and
# ping it with lockprobe. Running it again rebuilds, puts the new files in place and lets the console
# start the lock manager again.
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

# What the console's unattended set-up names the first lock manager.
name=LockManager
host_folder="$WINROOT/drive_c/LockManager"
service="Zelta Embedded ($name)"
key="HKLM\\SOFTWARE\\Tarnwick\\Zelta Embedded\\Services\\Lock Manager - $name"
winctl=build/bin/winctl

state() { "$winctl" sc query "$service" 2>/dev/null | awk '/STATE/ { print $4 }'; }

# A running lock manager is stopped first, so that the console starts it on the files just built.
if [ "$(state)" = RUNNING ]; then
  "$winctl" sc stop "$service" >/dev/null
  for _ in $(seq 100); do
    [ "$(state)" = STOPPED ] && break
    sleep 0.1
  done
fi

# The installed file set, where an administrator puts it before the unattended set-up.
mkdir -p "$host_folder"
for file in lockhost.exe zeltaplat8.dll zeltadb8.dll; do
  # Through a new file and a rename: a program still ending keeps its old image.
  cp -f "build/bin/$file" "$host_folder/.$file.new"
  mv -f "$host_folder/.$file.new" "$host_folder/$file"
done

# With a lock manager already set up, the console only starts it again and then stays open for
# interactive use: it is closed once the service runs. Without one, it sets one up and ends by itself.
set_up_before=no
"$winctl" reg query "$key" >/dev/null 2>&1 && set_up_before=yes

(cd build/bin && QT_QPA_PLATFORM=offscreen exec ./lockconsole /a) &
console=$!
ended=no
for _ in $(seq 300); do
  if ! kill -0 "$console" 2>/dev/null; then
    ended=yes
    break
  fi
  if [ "$set_up_before" = yes ] && [ "$(state)" = RUNNING ]; then
    break
  fi
  sleep 0.1
done
if [ "$ended" = no ]; then
  kill "$console" 2>/dev/null || true
fi
wait "$console" 2>/dev/null || true

now=$(state || true)
if [ "$now" != RUNNING ]; then
  echo "quickstart: the console did not get \"$service\" running (${now:-not registered})" >&2
  [ -n "$now" ] && echo "quickstart: the service's output: $WINROOT/services/$service/output.log" >&2
  exit 1
fi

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

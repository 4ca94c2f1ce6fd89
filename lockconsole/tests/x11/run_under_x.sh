#!/bin/sh
# Runs a test program under a fresh virtual X server; skips (77) without one.
if ! command -v xvfb-run >/dev/null 2>&1; then
  echo "SKIP: xvfb-run is not installed (Debian packages xvfb and xauth)"
  exit 77
fi
for tool in xwininfo import; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "SKIP: $tool is not installed (Debian packages x11-utils and imagemagick)"
    exit 77
  fi
done
unset QT_QPA_PLATFORM WAYLAND_DISPLAY
exec xvfb-run -a -s "-screen 0 1024x768x24" "$@"

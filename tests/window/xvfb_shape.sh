#!/usr/bin/env bash
# Runs the window's shape test on a real X server: starts Xvfb on a free
# display (black root window), runs the given window test binary there on
# Qt's xcb platform, and stops the server. Exits 77 (skipped) when Xvfb is
# not installed.
#   usage: xvfb_shape.sh <window_tests> [gtest filter]
set -u
tests=$1
filter=${2:-LookTest.OnX*}

command -v Xvfb >/dev/null 2>&1 || { echo "xvfb_shape: Xvfb is not installed"; exit 77; }

display=""
for n in $(seq 71 150); do
  if [ ! -e "/tmp/.X$n-lock" ] && [ ! -e "/tmp/.X11-unix/X$n" ]; then
    display=$n
    break
  fi
done
[ -n "$display" ] || { echo "xvfb_shape: no free display"; exit 1; }

Xvfb ":$display" -screen 0 1280x1024x24 -br -nolisten tcp >/dev/null 2>&1 &
server=$!
trap 'kill "$server" 2>/dev/null; wait "$server" 2>/dev/null' EXIT

# Wait for the server to take connections.
for _ in $(seq 100); do
  [ -S "/tmp/.X11-unix/X$display" ] && break
  kill -0 "$server" 2>/dev/null || { echo "xvfb_shape: Xvfb did not start"; exit 1; }
  sleep 0.1
done
[ -S "/tmp/.X11-unix/X$display" ] || { echo "xvfb_shape: Xvfb did not come up"; exit 1; }

# Under the leak checker: what system libraries keep to the end is not ours.
here=$(cd "$(dirname "$0")" && pwd)
export LSAN_OPTIONS="suppressions=$here/../lsan.supp"

log=$(mktemp)
trap 'kill "$server" 2>/dev/null; wait "$server" 2>/dev/null; rm -f "$log"' EXIT
DISPLAY=":$display" QT_QPA_PLATFORM=xcb SDL_AUDIODRIVER=dummy \
  "$tests" --gtest_filter="$filter" >"$log" 2>&1
status=$?
cat "$log"
[ "$status" -eq 0 ] && grep -q "^\[  SKIPPED \]" "$log" && exit 77
exit "$status"

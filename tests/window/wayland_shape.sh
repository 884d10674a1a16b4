#!/usr/bin/env bash
# Runs the window's Wayland tests on a real compositor: starts weston with
# its headless back end and software renderer (no display, no GPU needed;
# --debug lets weston-screenshooter take the screen), runs the given window
# test binary there on Qt's wayland platform, and stops the compositor.
# Exits 77 (skipped) when weston, its screenshooter or Qt's wayland plugin
# is not installed.
#   usage: wayland_shape.sh <window_tests> [gtest filter]
set -u
tests=$1
filter=${2:-LookTest.OnWayland*}

for tool in weston weston-screenshooter; do
  command -v "$tool" >/dev/null 2>&1 || { echo "wayland_shape: $tool is not installed"; exit 77; }
done
plugins=$(qtpaths6 --query QT_INSTALL_PLUGINS 2>/dev/null || echo /usr/lib/x86_64-linux-gnu/qt6/plugins)
ls "$plugins"/platforms/libqwayland-*.so >/dev/null 2>&1 || { echo "wayland_shape: Qt's wayland plugin is not installed"; exit 77; }

# A private runtime directory: the compositor's socket and the screenshots.
runtime=$(mktemp -d)
chmod 700 "$runtime"
# A plain blue desktop, no panel, no animations, no on-screen keyboard: what
# is not the window is the background colour, as soon as it is mapped.
cat >"$runtime/weston.ini" <<'INI'
[core]
idle-time=0
[shell]
background-color=0xff0000ff
panel-position=none
animation=none
startup-animation=none
focus-animation=none
[input-method]
path=
INI

export XDG_RUNTIME_DIR=$runtime
weston --backend=headless-backend.so --use-pixman --width=1024 --height=768 --debug \
  --socket=ondrivel-test --config="$runtime/weston.ini" >"$runtime/weston.log" 2>&1 &
server=$!
log="$runtime/tests.log"
trap 'kill "$server" 2>/dev/null; wait "$server" 2>/dev/null; rm -rf "$runtime"' EXIT

for _ in $(seq 100); do
  [ -S "$runtime/ondrivel-test" ] && break
  kill -0 "$server" 2>/dev/null || { echo "wayland_shape: weston did not start"; cat "$runtime/weston.log"; exit 1; }
  sleep 0.1
done
[ -S "$runtime/ondrivel-test" ] || { echo "wayland_shape: weston did not come up"; exit 1; }

# Under the leak checker: what system libraries keep to the end is not ours.
here=$(cd "$(dirname "$0")" && pwd)
export LSAN_OPTIONS="suppressions=$here/../lsan.supp"

# The window draws to shared memory: no EGL client-buffer integration, so
# that no GL driver of the machine (mesa's loads and unloads itself, and
# shows up as an unknown module in leak reports) is loaded at all.
(cd "$runtime" && env -u DISPLAY WAYLAND_DISPLAY=ondrivel-test QT_QPA_PLATFORM=wayland \
  QT_WAYLAND_CLIENT_BUFFER_INTEGRATION=none SDL_AUDIODRIVER=dummy "$tests" --gtest_filter="$filter") >"$log" 2>&1
status=$?
cat "$log"
[ "$status" -eq 0 ] && grep -q "^\[  SKIPPED \]" "$log" && exit 77
exit "$status"

#!/usr/bin/env bash
# Runs a command as an X11 client of a virtual X server with the openbox window manager, as an
# X11 desktop session runs it: a root window of a known colour (#ff00ff, which nothing of the
# window draws) and, at SCALE 2, a desktop that asks for twice the pixels (Xft.dpi 192):
#   under-openbox.sh WIDTH HEIGHT SCALE COMMAND [ARGUMENTS...]
# The command drives the window manager with real input (xdotool on DISPLAY) and finds the
# screen in HALCYON_SCREEN ("WIDTHxHEIGHT@SCALE", logical pixels). Exit 77 (skipped) when
# openbox, Xvfb, xdotool or xsetroot is not installed.
set -euo pipefail
source "$(dirname "$0")/headless-compositor.sh"

width="$1" height="$2" scale="$3"
shift 3
for program in openbox Xvfb xdotool xsetroot xrdb xprop; do
  require_compositor "$program"
done
make_runtime
export XDG_RUNTIME_DIR="$runtime"
start_outer_x "$((width * scale))x$((height * scale))x24"
export DISPLAY="$outer_display"
start_compositor openbox --sm-disable
# A window mapped before the window manager manages the screen stays undecorated and unmanaged
# for good, so the tests start only once it does (a loaded machine may take many seconds).
wm_ready=""
for _ in $(seq 1 600); do
  if xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; then
    wm_ready=yes
    break
  fi
  sleep 0.1
done
if [ -z "$wm_ready" ]; then
  cat "$runtime/log"
  echo "openbox did not take the screen" >&2
  exit 1
fi
# After the window manager, which sets the root window and its resources up as it starts.
xsetroot -solid '#ff00ff'
echo "Xft.dpi: $((96 * scale))" | xrdb -nocpp -merge

export QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
export HALCYON_SCREEN="${width}x${height}@${scale}"
dbus-run-session -- "$@"

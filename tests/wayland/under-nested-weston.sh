#!/usr/bin/env bash
# Runs a command on weston nested in a virtual X server, as a desktop session runs it: the
# desktop shell with its panel, a background of a known colour (#ff00ff, which nothing of the
# window draws), screenshots allowed, and a private session bus:
#   under-nested-weston.sh WIDTH HEIGHT SCALE COMMAND [ARGUMENTS...]
# WIDTH x HEIGHT is the output's size in logical pixels; the X server has SCALE times as many.
# The command drives weston with real input on the outer X server (HALCYON_OUTER_DISPLAY, with
# xdotool) and finds the output in HALCYON_SCREEN ("WIDTHxHEIGHT@SCALE"). Exit 77 (skipped)
# when weston, Xvfb or xdotool is not installed.
set -euo pipefail
source "$(dirname "$0")/headless-compositor.sh"

width="$1" height="$2" scale="$3"
shift 3
require_compositor weston
require_compositor Xvfb
require_compositor xdotool
make_runtime
export XDG_RUNTIME_DIR="$runtime"

start_outer_x "$((width * scale))x$((height * scale))x24"
cat >"$runtime/weston.ini" <<INI
[core]
idle-time=0
[shell]
background-color=0xffff00ff
panel-position=top
locking=false
animation=none
startup-animation=none
INI
start_compositor env DISPLAY="$outer_display" weston --backend=x11-backend.so \
  --config="$runtime/weston.ini" --socket=wayland-halcyon --width="$width" --height="$height" \
  --scale="$scale" --use-pixman --debug
wait_for_socket wayland-halcyon
# The pointer over weston's window gives it the outer server's keyboard.
DISPLAY="$outer_display" xdotool mousemove $((width * scale / 2)) $((height * scale / 2))

unset DISPLAY
export WAYLAND_DISPLAY="$socket" QT_QPA_PLATFORM=wayland QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
export HALCYON_OUTER_DISPLAY="$outer_display" HALCYON_SCREEN="${width}x${height}@${scale}"
dbus-run-session -- "$@"

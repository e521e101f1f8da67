#!/usr/bin/env bash
# Runs a command on a headless Wayland compositor of its own (weston, pixman renderer, with the
# screenshooter that --debug allows) and a private session bus (for the accessibility bus):
#   under-weston.sh COMMAND [ARGUMENTS...]
# Exit 77 (skipped) when weston is not installed.
set -euo pipefail
source "$(dirname "$0")/headless-compositor.sh"

require_compositor weston
make_runtime
export XDG_RUNTIME_DIR="$runtime"
start_compositor weston --backend=headless-backend.so --socket=wayland-halcyon --idle-time=0 \
  --width=1600 --height=1000 --use-pixman --debug
wait_for_socket wayland-halcyon

unset DISPLAY
# An absolute path: the tests give themselves private user folders, runtime folder included.
export WAYLAND_DISPLAY="$socket" QT_QPA_PLATFORM=wayland QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
dbus-run-session -- "$@"

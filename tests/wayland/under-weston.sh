#!/usr/bin/env bash
# Runs a command on a headless Wayland compositor of its own (weston, pixman renderer, with the
# screenshooter that --debug allows) and a private session bus (for the accessibility bus):
#   under-weston.sh COMMAND [ARGUMENTS...]
# Exit 77 (skipped) when weston is not installed.
set -euo pipefail

command -v weston >/dev/null || {
  echo "SKIPPED: weston is not installed (scripts/setup installs it)"
  exit 77
}
runtime="$(mktemp -d)"
chmod 700 "$runtime"
weston_pid=""
cleanup() {
  [ -n "$weston_pid" ] && kill "$weston_pid" 2>/dev/null && wait "$weston_pid" 2>/dev/null
  rm -rf "$runtime"
}
trap cleanup EXIT

export XDG_RUNTIME_DIR="$runtime"
socket=wayland-halcyon
weston --backend=headless-backend.so --socket="$socket" --idle-time=0 --width=1600 \
  --height=1000 --use-pixman --debug >"$runtime/weston.log" 2>&1 &
weston_pid=$!
for _ in $(seq 1 100); do
  [ -S "$runtime/$socket" ] && break
  sleep 0.1
done
[ -S "$runtime/$socket" ] || {
  cat "$runtime/weston.log"
  echo "weston did not start" >&2
  exit 1
}

unset DISPLAY
# An absolute path: the tests give themselves private user folders, runtime folder included.
export WAYLAND_DISPLAY="$runtime/$socket" QT_QPA_PLATFORM=wayland QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
dbus-run-session -- "$@"

#!/usr/bin/env bash
# Runs a command on a headless Wayland compositor that offers the keyboard-shortcuts-inhibit
# protocol (sway's headless back end, pixman renderer, no input devices):
#   under-sway.sh COMMAND [ARGUMENTS...]
# sway refuses to run as root: there it runs as nobody, and the command (as root) still reaches
# its socket. Exit 77 (skipped) when sway is not installed.
set -euo pipefail

command -v sway >/dev/null || {
  echo "SKIPPED: sway is not installed (scripts/setup installs it)"
  exit 77
}
runtime="$(mktemp -d)"
chmod 700 "$runtime"
as_user=()
if [ "$(id -u)" -eq 0 ]; then
  chown nobody:nogroup "$runtime"
  as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
fi
sway_pid=""
cleanup() {
  [ -n "$sway_pid" ] && kill "$sway_pid" 2>/dev/null && wait "$sway_pid" 2>/dev/null
  rm -rf "$runtime"
}
trap cleanup EXIT

printf 'xwayland disable\n' >"$runtime/config"
chmod 644 "$runtime/config"
XDG_RUNTIME_DIR="$runtime" HOME="$runtime" WAYLAND_DISPLAY= DISPLAY= WLR_BACKENDS=headless \
  WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman \
  "${as_user[@]}" sway --config "$runtime/config" >"$runtime/sway.log" 2>&1 &
sway_pid=$!
socket=""
for _ in $(seq 1 100); do
  socket="$(find "$runtime" -maxdepth 1 -name 'wayland-*' -type s -print -quit)"
  [ -n "$socket" ] && break
  sleep 0.1
done
[ -n "$socket" ] || {
  cat "$runtime/sway.log"
  echo "sway did not start" >&2
  exit 1
}

unset DISPLAY
export WAYLAND_DISPLAY="$socket" QT_QPA_PLATFORM=wayland
"$@"

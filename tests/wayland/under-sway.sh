#!/usr/bin/env bash
# Runs a command on a headless Wayland compositor that offers the keyboard-shortcuts-inhibit
# protocol (sway's headless back end, pixman renderer, no input devices of its own: the command
# types through the virtual-keyboard protocol with wtype and commands sway with swaymsg):
#   under-sway.sh [--screen WIDTHxHEIGHT@SCALE] COMMAND [ARGUMENTS...]
# The output is WIDTH x HEIGHT logical pixels at SCALE (default 1600x1000@1), on a background of
# a known colour (#ff00ff, which nothing of the window draws); HALCYON_SCREEN says which, and
# SWAYSOCK where sway listens. sway refuses to run as root: there it runs as nobody, and the
# command (as root) still reaches its sockets. Exit 77 (skipped) when sway is not installed.
set -euo pipefail
source "$(dirname "$0")/headless-compositor.sh"

screen="1600x1000@1"
if [ "${1:-}" = "--screen" ]; then
  screen="$2"
  shift 2
fi
size="${screen%@*}" scale="${screen#*@}"
width="${size%x*}" height="${size#*x}"

require_compositor sway
make_runtime
as_user=()
if [ "$(id -u)" -eq 0 ]; then
  chown nobody:nogroup "$runtime"
  as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
fi
cat >"$runtime/config" <<CONFIG
xwayland disable
output HEADLESS-1 resolution $((width * scale))x$((height * scale)) scale $scale
output * bg #ff00ff solid_color
CONFIG
chmod 644 "$runtime/config"
start_compositor env XDG_RUNTIME_DIR="$runtime" HOME="$runtime" WAYLAND_DISPLAY= DISPLAY= \
  WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman \
  "${as_user[@]}" sway --config "$runtime/config"
wait_for_socket 'wayland-*'
for _ in $(seq 1 100); do
  SWAYSOCK="$(find "$runtime" -maxdepth 1 -name 'sway-ipc.*.sock' -type s -print -quit)"
  [ -n "$SWAYSOCK" ] && break
  sleep 0.1
done

unset DISPLAY
export WAYLAND_DISPLAY="$socket" QT_QPA_PLATFORM=wayland SWAYSOCK HALCYON_SCREEN="$screen"
"$@"

#!/usr/bin/env bash
# Runs a command on a headless Wayland compositor that offers the keyboard-shortcuts-inhibit
# protocol (sway's headless back end, pixman renderer, no input devices):
#   under-sway.sh COMMAND [ARGUMENTS...]
# sway refuses to run as root: there it runs as nobody, and the command (as root) still reaches
# its socket. Exit 77 (skipped) when sway is not installed.
set -euo pipefail
source "$(dirname "$0")/headless-compositor.sh"

require_compositor sway
make_runtime
as_user=()
if [ "$(id -u)" -eq 0 ]; then
  chown nobody:nogroup "$runtime"
  as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
fi
printf 'xwayland disable\n' >"$runtime/config"
chmod 644 "$runtime/config"
start_compositor env XDG_RUNTIME_DIR="$runtime" HOME="$runtime" WAYLAND_DISPLAY= DISPLAY= \
  WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman \
  "${as_user[@]}" sway --config "$runtime/config"
wait_for_socket 'wayland-*'

unset DISPLAY
export WAYLAND_DISPLAY="$socket" QT_QPA_PLATFORM=wayland
"$@"

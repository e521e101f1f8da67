# Sourced by under-weston.sh and under-sway.sh: a private runtime folder for a headless
# compositor, the compositor started in the background with its log there, and both gone when
# the script exits.
#   require_compositor PROGRAM       exit 77 (skipped) when PROGRAM is not installed
#   make_runtime                     sets runtime to a new folder (mode 700)
#   start_compositor COMMAND...      runs COMMAND in the background, output to $runtime/log
#   wait_for_socket NAME-PATTERN     sets socket to the compositor's socket in $runtime, or shows
#                                    the log and exits 1
#   start_outer_x WxHxDEPTH          starts a virtual X server of that size for a nested
#                                    compositor; sets outer_display

require_compositor() {
  command -v "$1" >/dev/null || {
    echo "SKIPPED: $1 is not installed (scripts/setup installs it)"
    exit 77
  }
}

compositor_pid=""
outer_pid=""
runtime=""
cleanup() {
  [ -n "$compositor_pid" ] && kill "$compositor_pid" 2>/dev/null && wait "$compositor_pid" 2>/dev/null
  [ -n "$outer_pid" ] && kill "$outer_pid" 2>/dev/null && wait "$outer_pid" 2>/dev/null
  [ -n "$runtime" ] && rm -rf "$runtime"
}
trap cleanup EXIT

make_runtime() {
  runtime="$(mktemp -d)"
  chmod 700 "$runtime"
}

start_compositor() {
  "$@" >"$runtime/log" 2>&1 &
  compositor_pid=$!
}

wait_for_socket() {
  socket=""
  for _ in $(seq 1 100); do
    socket="$(find "$runtime" -maxdepth 1 -name "$1" -type s -print -quit)"
    [ -n "$socket" ] && return 0
    sleep 0.1
  done
  cat "$runtime/log"
  echo "the compositor did not start" >&2
  exit 1
}

start_outer_x() {
  # Xvfb picks a free display number itself and writes it to the descriptor.
  exec {display_fd}<> <(:)
  Xvfb -displayfd "$display_fd" -screen 0 "$1" -nolisten tcp >"$runtime/x.log" 2>&1 &
  outer_pid=$!
  local number=""
  read -r -t 20 -u "$display_fd" number || {
    cat "$runtime/x.log"
    echo "the X server did not start" >&2
    exit 1
  }
  exec {display_fd}<&-
  outer_display=":$number"
}

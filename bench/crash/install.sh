#!/usr/bin/env bash
# kill -9 of the update installer at random moments of a real install (copy, exchange, the new
# build's headless start check, clean-up), then the next start of the application, which
# finishes what was cut short. Prints a table:
#   operation | kills | cut short (the kill came before the installer ended) | next start
#   came up | seal-valid bundle in place | of which the new build | leftovers
# "seal-valid bundle in place" must equal kills and "leftovers" must be 0: after the next start
# exactly one complete bundle is at the installed path, matching its seal, and nothing of the
# install (copy, replaced bundle, journal) is left beside it.
#
#   bench/crash/install.sh [KILLS]   (default 20)
#
# Both bundles hold the real application and installer; build 10 is installed, build 11 staged
# in the update work folder as the application leaves it. Runs in a private home.
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
build=${KELDA_BUILD:-$root/build}
kills=${1:-20}
app=$build/src/desktop/kelda-halcyon
installer=$build/tools/kelda-installer/kelda-installer
tool=$build/tools/kelda-template/kelda-template
check=$build/bench/crash/install_check
[ -x "$app" ] || app=$(find "$build" -name kelda-halcyon -type f -perm -u+x | grep -v '\.app/' | head -1)
for program in "$app" "$installer" "$tool" "$check"; do
  [ -x "$program" ] || { echo "build $(basename "$program") first" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/var/tmp}/kelda-install-crash.XXXXXX")
app_pid=
cleanup() {
  [ -n "$app_pid" ] && kill -9 "$app_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

export HOME=$work/home XDG_CACHE_HOME=$work/home/cache XDG_CONFIG_HOME=$work/home/config \
  XDG_DATA_HOME=$work/home/data XDG_RUNTIME_DIR=$work/home/run QT_QPA_PLATFORM=offscreen
mkdir -p "$XDG_CACHE_HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
name=岚桥澄明AI.app
target=$HOME/opt/$name
old=$HOME/opt/岚桥澄明AI.updating-old.app
incoming=$HOME/opt/岚桥澄明AI.updating-new.app
updates=$XDG_CACHE_HOME/com.kelda.halcyon/updates
staged=$updates/11/$name
mkdir -p "$HOME/opt"

public_key=$("$tool" keygen "$work/feed.pem")
make_bundle() { # build
  local bundle=$work/build-$1/$name
  mkdir -p "$bundle/Contents/bin" "$bundle/Contents/Resources"
  cat >"$bundle/Contents/Info.plist" <<PLIST
<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0">
<dict>
  <key>CFBundleIdentifier</key>
  <string>com.kelda.halcyon</string>
  <key>CFBundleVersion</key>
  <string>$1</string>
  <key>CFBundleShortVersionString</key>
  <string>1.$1</string>
</dict>
</plist>
PLIST
  cp "$app" "$installer" "$tool" "$bundle/Contents/bin/"
  cp "$root/cmake/bundle/kelda-halcyon.desktop.in" "$bundle/Contents/Resources/"
  "$tool" seal "$bundle" --key "$work/feed.pem" >/dev/null
}
make_bundle 10
make_bundle 11

ended_pid() { true & local pid=$!; wait $pid; echo $pid; }

# The state the application leaves when it quits with build 11 staged.
prepare() {
  rm -rf "$target" "$old" "$incoming" "$updates"
  cp -a "$work/build-10/$name" "$target"
  mkdir -p "$updates/11"
  chmod 700 "$updates"
  cp -a "$work/build-11/$name" "$staged"
  cp "$installer" "$updates/kelda-installer"
}

install_now() { "$updates/kelda-installer" "$(ended_pid)" "$staged" "$target" 0; }

seconds_now() { date +%s.%N; }
random_moment() { awk -v span="$1" -v r="$RANDOM$RANDOM" 'BEGIN { srand(r); printf "%.3f", rand() * span }'; }

# The next start: the application finishes a cut install before its window and, once up,
# writes its health mark. Then it is ended.
start_app() {
  rm -f "$updates/health"
  [ -x "$target/Contents/bin/kelda-halcyon" ] || return 1
  "$target/Contents/bin/kelda-halcyon" >/dev/null 2>>"$work/app.log" &
  app_pid=$!
  local up=1
  for _ in $(seq 300); do
    # The application's own mark (a start check it ran writes one with another pid).
    grep -qx "pid $app_pid" "$updates/health" 2>/dev/null && break
    kill -0 "$app_pid" 2>/dev/null || { up=0; break; }
    sleep 0.1
  done
  grep -qx "pid $app_pid" "$updates/health" 2>/dev/null || up=0
  kill -9 "$app_pid" 2>/dev/null || true
  wait "$app_pid" 2>/dev/null || true
  app_pid=
  return $((1 - up))
}

prepare
start=$(seconds_now)
install_now >/dev/null 2>&1 || { echo "the uninterrupted install failed:" >&2; cat "$updates/install.log" >&2; exit 1; }
end=$(seconds_now)
span=$(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }')
[ "$("$check" "$target" "$public_key")" = 11 ] || { echo "the uninterrupted install left no build 11" >&2; exit 1; }

cut=0 came_up=0 valid=0 newer=0 leftovers=0
for i in $(seq "$kills"); do
  prepare
  app_ended=$(ended_pid)
  "$updates/kelda-installer" "$app_ended" "$staged" "$target" 0 >/dev/null 2>&1 &
  pid=$!
  sleep "$(random_moment "$span")"
  kill -9 "$pid" 2>/dev/null || true
  status=0
  wait "$pid" 2>/dev/null || status=$?
  [ "$status" = 137 ] && cut=$((cut + 1))
  # A start check the kill orphaned may still be running: it ends on its own.
  sleep 0.5
  if start_app; then
    came_up=$((came_up + 1))
  else
    echo "round $i: the next start did not come up; install log and application errors:" >&2
    tail -n 5 "$updates/install.log" "$work/app.log" >&2 || true
  fi
  if result=$("$check" "$target" "$public_key"); then
    valid=$((valid + 1))
    [ "$result" = 11 ] && newer=$((newer + 1))
  else
    echo "round $i: $result" >&2
  fi
  if [ -e "$old" ] || [ -e "$incoming" ] || [ -e "$updates/install.state" ]; then
    leftovers=$((leftovers + 1))
    echo "round $i: left:" >&2
    ls -d "$old" "$incoming" "$updates/install.state" 2>/dev/null >&2 || true
    cat "$updates/install.log" "$updates/install.state" >&2 2>/dev/null || true
  fi
done

format='%-28s %6s %10s %16s %27s %20s %10s\n'
printf "$format" operation kills "cut short" "next start up" "seal-valid bundle in place" \
  "of which build 11" leftovers
printf "$format" "update install ($(printf %.1f "$span") s)" "$kills" "$cut" "$came_up" "$valid" \
  "$newer" "$leftovers"

#!/usr/bin/env bash
# kill -9 of the update installer at random moments of a real install (copy, the new build's
# headless start check beside the old one, exchange, clean-up), then the next start of the
# application, which finishes what was cut short. Three cases: a good build 11; a broken build
# 11 (its start check fails, slowly); a good build 11 on a file system without RENAME_EXCHANGE
# (bindfs, which needs /dev/fuse; the row is left out without it), where nothing is replaced.
# Prints a table:
#   operation | kills | cut short (the kill came before the installer ended) | next start
#   came up | seal-valid bundle in place | of which the new build | leftovers
# "seal-valid bundle in place" must equal kills and "leftovers" must be 0: after the next start
# exactly one complete bundle is at the installed path, matching its seal, and nothing of the
# install (copy, installer copy, journal) is left beside it.
#
#   bench/crash/install.sh [KILLS]   (default 20, for each case)
#
# The bundles hold the real application and installer (the broken build a failing program in
# place of the application); build 10 is installed, build 11 staged in the update work folder
# as the application leaves it. Runs in a private home.
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
build=${KELDA_BUILD:-$root/build}
kills=${1:-20}
app=$build/src/desktop/kelda-halcyon
installer=$build/src/installer/kelda-installer
tool=$build/tools/kelda-template/kelda-template
check=$build/bench/crash/install_check
[ -x "$app" ] || app=$(find "$build" -name kelda-halcyon -type f -perm -u+x | grep -v '\.app/' | head -1)
for program in "$app" "$installer" "$tool" "$check"; do
  [ -x "$program" ] || { echo "build $(basename "$program") first" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/var/tmp}/kelda-install-crash.XXXXXX")
app_pid=
fuse_mount=
cleanup() {
  [ -n "$app_pid" ] && kill -9 "$app_pid" 2>/dev/null
  [ -n "$fuse_mount" ] && fusermount3 -u -z "$fuse_mount" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

export HOME=$work/home XDG_CACHE_HOME=$work/home/cache XDG_CONFIG_HOME=$work/home/config \
  XDG_DATA_HOME=$work/home/data XDG_RUNTIME_DIR=$work/home/run QT_QPA_PLATFORM=offscreen
mkdir -p "$XDG_CACHE_HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
name=岚桥澄明AI.app
updates=$XDG_CACHE_HOME/com.kelda.halcyon/updates
staged=$updates/11/$name

public_key=$("$tool" keygen "$work/feed.pem")
make_bundle() { # build folder [program]
  local bundle=$work/$2/$name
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
  if [ -n "${3:-}" ]; then
    printf '%s\n' "$3" >"$bundle/Contents/bin/kelda-halcyon"
  fi
  cp "$root/cmake/bundle/kelda-halcyon.desktop.in" "$bundle/Contents/Resources/"
  "$tool" seal "$bundle" --key "$work/feed.pem" >/dev/null
}
make_bundle 10 build-10
make_bundle 11 build-11
make_bundle 11 broken-11 $'#!/bin/sh\nsleep 1\nexit 1'

ended_pid() { true & local pid=$!; wait $pid; echo $pid; }

# The state the application leaves when it quits with build 11 (from folder $1) staged, build
# 10 installed in $opt.
prepare() {
  rm -rf "$target" "$incoming" "$copy" "$updates"
  cp -a "$work/build-10/$name" "$target"
  mkdir -p "$updates/11"
  chmod 700 "$updates"
  cp -a "$work/$1/$name" "$staged"
  cp "$installer" "$copy"
}

# As the application starts it: the copy beside the bundle.
install_now() { "$copy" "$updates" "$public_key" "$(ended_pid)" "$staged" "$target" 0; }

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

format='%-34s %6s %10s %16s %27s %20s %10s\n'
printf "$format" operation kills "cut short" "next start up" "seal-valid bundle in place" \
  "of which build 11" leftovers

# One row: $1 the operation's name, $2 the folder of build 11, $3 the folder that holds the
# installed bundle, $4 the build an uninterrupted install leaves in place.
run_case() {
  local label=$1 source=$2 opt=$3 expected=$4
  target=$opt/$name
  incoming=$opt/岚桥澄明AI.updating-new.app
  copy=$opt/岚桥澄明AI.updating-installer
  mkdir -p "$opt"
  prepare "$source"
  local start end span
  start=$(seconds_now)
  install_now >/dev/null 2>&1 || true
  end=$(seconds_now)
  span=$(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }')
  [ "$("$check" "$target" "$public_key")" = "$expected" ] || {
    echo "$label: the uninterrupted install left no build $expected:" >&2
    cat "$updates/install.log" >&2
    exit 1
  }

  local cut=0 came_up=0 valid=0 newer=0 leftovers=0 i pid status result
  for i in $(seq "$kills"); do
    prepare "$source"
    "$copy" "$updates" "$public_key" "$(ended_pid)" "$staged" "$target" 0 >/dev/null 2>&1 &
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
      echo "$label, round $i: the next start did not come up; install log and application errors:" >&2
      tail -n 5 "$updates/install.log" "$work/app.log" >&2 || true
    fi
    if result=$("$check" "$target" "$public_key"); then
      valid=$((valid + 1))
      [ "$result" = 11 ] && newer=$((newer + 1))
    else
      echo "$label, round $i: $result" >&2
    fi
    if [ -e "$incoming" ] || [ -e "$copy" ] || [ -e "$updates/install.state" ]; then
      leftovers=$((leftovers + 1))
      echo "$label, round $i: left:" >&2
      ls -d "$incoming" "$copy" "$updates/install.state" 2>/dev/null >&2 || true
      cat "$updates/install.log" "$updates/install.state" >&2 2>/dev/null || true
    fi
  done
  printf "$format" "$label ($(printf %.1f "$span") s)" "$kills" "$cut" "$came_up" "$valid" \
    "$newer" "$leftovers"
}

run_case "update install" build-11 "$HOME/opt" 11
run_case "broken build" broken-11 "$HOME/opt" 10
if command -v bindfs >/dev/null && [ -w /dev/fuse ]; then
  mkdir -p "$work/fuse-real" "$HOME/fuse-opt"
  bindfs "$work/fuse-real" "$HOME/fuse-opt"
  fuse_mount=$HOME/fuse-opt
  run_case "no exchange (bindfs)" build-11 "$HOME/fuse-opt" 10
else
  echo "no exchange (bindfs): left out, no bindfs or /dev/fuse" >&2
fi

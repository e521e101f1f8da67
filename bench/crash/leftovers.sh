#!/usr/bin/env bash
# kill -9 at random moments of a template import, a first VM configuration, an adoption and a
# template download, then does what the next start of the application does about leftovers
# (leftover_steps start, on the workspace) and looks at everything the operation writes.
# Prints a table:
#   operation | kills | cut short (the kill came before the run ended) | hidden files left after
#   the start | settings: old values | new values | neither
# "hidden files left" and "neither" must be 0: no temporary file, import folder or import lock
# is left anywhere, and the workspace's settings are whole, either as they were or as the
# operation writes them. (An import or a download that did not reach its move has no workspace:
# its "old" is that no workspace is there.) A download folder ".vela-template-<version>" stays on
# purpose, holding only its manifest, its partial archive and its lock file, so that the next
# download continues it; the last line counts them.
#
#   bench/crash/leftovers.sh [KILLS]   (default 20 per operation)
#
# Runs the application's own code for each operation (crash_steps, leftover_steps) on a template
# of a 1 GiB disk, the download from kelda-devservice over HTTPS on 127.0.0.1.
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
build=${KELDA_BUILD:-$root/build}
kills=${1:-20}
steps=$build/bench/crash/crash_steps
leftover=$build/bench/crash/leftover_steps
service=$build/tools/kelda-devservice/kelda-devservice
tool=$build/tools/kelda-template/kelda-template
for program in "$steps" "$leftover" "$service" "$tool"; do
  [ -x "$program" ] || { echo "build $(basename "$program") first" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/var/tmp}/kelda-leftovers.XXXXXX")
service_pid=
cleanup() {
  [ -n "$service_pid" ] && kill "$service_pid" 2>/dev/null && wait "$service_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
[ -n "${KELDA_CRASH_KEEP:-}" ] && trap - EXIT

data_mib=${KELDA_CRASH_DATA_MIB:-16}
head -c "$((data_mib << 20))" /dev/urandom >"$work/disk.img"
truncate -s 1G "$work/disk.img"
"$tool" pack "$work/disk.img" "$work/template" >/dev/null
rm "$work/disk.img"

installer=$work/installer.iso
head -c $((2 << 20)) /dev/urandom >"$installer"

# The project's hidden leftovers anywhere under a folder: temporary files, import folders, an
# import's lock file, and in a kept download folder anything but its three files.
leftovers_in() {
  find "$1" \( -name '.vela-import-*' -o -name '.disk.raw-*' -o -name '.efi-store-*' \
    -o -name '*.tmp-*' -o -name import.lock \) -print
  find "$1" -path '*/.vela-template-*/*' ! -name manifest.json ! -name disk.raw.gz \
    ! -name download.lock -print
}

same_json() {
  python3 -c 'import json, sys; sys.exit(json.load(open(sys.argv[1])) != json.loads(sys.argv[2]))' \
    "$1" "$2" 2>/dev/null
}

# old, new or neither: what the settings file (or its absence) says.
settings_state() {
  local file=$1 old=$2 new=$3
  if [ "$old" = absent ] && [ ! -e "$file" ]; then echo old
  elif [ "$old" != absent ] && same_json "$file" "$old"; then echo old
  elif same_json "$file" "$new"; then echo new
  else echo neither; fi
}

seconds_now() { date +%s.%N; }
random_moment() { awk -v span="$1" -v r="$RANDOM$RANDOM" 'BEGIN { srand(r); printf "%.3f", rand() * span }'; }
span_since() { awk -v a="$1" -v b="$(seconds_now)" 'BEGIN { print b - a }'; }

run_and_kill() {
  local after=$1 status=0
  shift
  "$@" >/dev/null 2>&1 &
  local pid=$!
  sleep "$after"
  kill -9 "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || status=$?
  if [ "$status" = 137 ]; then cut=$((cut + 1)); fi
}

rows=()
format='%-32s %6s %10s %18s %10s %10s %8s'
row() { rows+=("$(printf "$format" "$@")"); }

# One operation: set_up CASE makes its folder, run CASE runs it, check CASE prints the settings
# state; a timed run without a kill first gives the span the kills fall in.
scenario() {
  local name=$1 set_up=$2 run=$3 check=$4
  local start span state hidden=0 old=0 new=0 neither=0
  cut=0
  "$set_up" reference
  start=$(seconds_now)
  ("$run" reference) >"$work/$name.log" 2>&1 || { cat "$work/$name.log" >&2; exit 1; }
  span=$(span_since "$start")
  [ "$("$check" reference)" = new ] ||
    { echo "$name: the uninterrupted run is not whole" >&2; cat "$work/$name.log" >&2; exit 1; }
  for i in $(seq "$kills"); do
    "$set_up" "k$i"
    run_and_kill "$(random_moment "$span")" "$run" "k$i"
    "$leftover" start "$work/k$i/workspace"
    if [ -n "$(leftovers_in "$work/k$i")" ]; then
      hidden=$((hidden + 1))
      leftovers_in "$work/k$i" | sed "s|^|$name: left: |" >&2
    fi
    state=$("$check" "k$i")
    case $state in old) old=$((old + 1)) ;; new) new=$((new + 1)) ;; *) neither=$((neither + 1)) ;; esac
    [ "$name" = "template download" ] && compgen -G "$work/k$i/.vela-template-*" >/dev/null &&
      kept_downloads=$((kept_downloads + 1))
    rm -rf "${work:?}/k$i"
  done
  rm -rf "${work:?}/reference"
  row "$name ($(printf %.2f "$span") s)" "$kills" "$cut" "$hidden" "$old" "$new" "$neither"
}

template_settings='{"cpus":2,"memoryGiB":4,"diskGiB":1}'
workspace_settings='{"cpus":2,"memoryGiB":4,"diskGiB":40}'

# Every case has its folder with the workspace the application runs on; an import or a download
# makes the new one beside it, as the save panel proposes.
new_case() {
  rm -rf "${work:?}/$1"
  mkdir -p "$work/$1/workspace"
  printf '%s' "$workspace_settings" >"$work/$1/workspace/settings.json"
}

new_workspace_state() {
  local dir=$work/$1/new
  if [ ! -e "$dir" ]; then echo old
  elif [ -f "$dir/disk.raw" ] && [ "$(stat -c %s "$dir/disk.raw")" = $((1 << 30)) ] &&
    same_json "$dir/template.json" "$(cat "$work/template/manifest.json")"; then
    settings_state "$dir/settings.json" absent "$template_settings"
  else echo neither; fi
}

# Each run execs its program, so that the kill reaches it and not only its shell.
import_run() { exec "$steps" import "$work/template" "$work/$1/new"; }
scenario "template import" new_case import_run new_workspace_state

configure_run() { exec "$steps" configure "$work/$1/workspace" "$installer"; }
configure_check() {
  settings_state "$work/$1/workspace/settings.json" "$workspace_settings" \
    '{"cpus":1,"memoryGiB":2,"diskGiB":64}'
}
scenario "first VM configuration" new_case configure_run configure_check

# Adoption: the workspace as the importer leaves it, made current on this host.
adopt_case() {
  rm -rf "${work:?}/$1"
  mkdir -p "$work/$1/workspace"
  printf '%s' "$template_settings" >"$work/$1/workspace/settings.json"
  cp "$work/template/manifest.json" "$work/$1/workspace/template.json"
}
adopt_run() { exec "$leftover" adopt "$work/$1/workspace"; }
adopted_settings=
adopt_check() {
  [ -n "$adopted_settings" ] || adopted_settings=$(cat "$work/$1/workspace/settings.json")
  settings_state "$work/$1/workspace/settings.json" "$template_settings" "$adopted_settings"
}
scenario "adoption" adopt_case adopt_run adopt_check

"$service" --port 0 --data "$work/service" --templates "$work/template" \
  --settings-file "$work/service.env" >/dev/null 2>"$work/service.log" &
service_pid=$!
for _ in $(seq 200); do [ -f "$work/service.env" ] && break; sleep 0.1; done
[ -f "$work/service.env" ] || { cat "$work/service.log" >&2; exit 1; }
set -a
# shellcheck disable=SC1091
. "$work/service.env"
set +a
kept_downloads=0
download_run() { exec "$steps" download "$work/$1/new"; }
scenario "template download" new_case download_run new_workspace_state

printf "$format\n" operation kills "cut short" "hidden files left" "old" "new" "neither"
printf '%s\n' "${rows[@]}"
echo "download folders kept to be continued: $kept_downloads of $kills"

#!/usr/bin/env bash
# kill -9 at random moments of a template download, a template import and a first VM
# configuration, then runs each again to the end and checks what it left. Prints a table:
#   operation | kills | cut short (the kill came before the run ended) | next run completed |
#   digests matched | half-made taken whole
# The last column must be 0: after a kill, a destination workspace (or a disk, EFI store or
# identity file of a VM's workspace) either does not exist or is whole.
#
#   bench/crash/run.sh [KILLS]   (default 20 per operation)
#
# Each operation runs in crash_steps (the application's own code for it; the download from
# kelda-devservice over HTTPS on 127.0.0.1) on a template of a 1 GiB disk, so that a run takes
# seconds. A template disk is mostly holes: a workspace disk is compared with the packed one by
# the SHA-256 of its data and by every byte after it being zero, the same as comparing digests.
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
build=${KELDA_BUILD:-$root/build}
kills=${1:-20}
steps=$build/bench/crash/crash_steps
service=$build/tools/kelda-devservice/kelda-devservice
tool=$build/tools/kelda-template/kelda-template
for program in "$steps" "$service" "$tool"; do
  [ -x "$program" ] || { echo "build $(basename "$program") first" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/var/tmp}/kelda-crash.XXXXXX")
service_pid=
cleanup() {
  [ -n "$service_pid" ] && kill "$service_pid" 2>/dev/null && wait "$service_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
[ -n "${KELDA_CRASH_KEEP:-}" ] && trap - EXIT

# A 1 GiB template disk with random data at its start (so that every step takes a while).
data_mib=${KELDA_CRASH_DATA_MIB:-48}
head -c "$((data_mib << 20))" /dev/urandom >"$work/disk.img"
truncate -s 1G "$work/disk.img"
"$tool" pack "$work/disk.img" "$work/template" >/dev/null
data_digest=$(head -c "$((data_mib << 20))" "$work/disk.img" | sha256sum | cut -d' ' -f1)
rm "$work/disk.img"

# Whether the workspace disk holds the packed disk: its size, the digest of the data part and
# zeros (holes, or written zeros) everywhere after it.
disk_matches() {
  python3 - "$1" "$((data_mib << 20))" "$data_digest" <<'EOF'
import hashlib, os, sys
path, data, digest = sys.argv[1], int(sys.argv[2]), sys.argv[3]
fd = os.open(path, os.O_RDONLY)
size = os.fstat(fd).st_size
ok = size == 1 << 30 and hashlib.sha256(os.pread(fd, data, 0)).hexdigest() == digest
offset = data
while ok:
    try:
        offset = os.lseek(fd, offset, os.SEEK_DATA)
    except OSError:
        break  # only holes from here on
    end = os.lseek(fd, offset, os.SEEK_HOLE)
    while ok and offset < end:
        piece = os.pread(fd, min(end - offset, 1 << 22), offset)
        ok = piece.count(0) == len(piece)
        offset += len(piece)
sys.exit(0 if ok else 1)
EOF
}

same_json() {
  python3 -c 'import json, sys; sys.exit(json.load(open(sys.argv[1])) != json.load(open(sys.argv[2])))' "$1" "$2" 2>/dev/null
}

# A workspace made from the template: the disk, the settings and the template's manifest.
workspace_whole() {
  [ -f "$1/settings.json" ] && same_json "$1/template.json" "$work/template/manifest.json" &&
    disk_matches "$1/disk.raw"
}

seconds_now() { date +%s.%N; }
# A random moment in [0, span) seconds.
random_moment() { awk -v span="$1" -v r="$RANDOM$RANDOM" 'BEGIN { srand(r); printf "%.3f", rand() * span }'; }

# Runs "$@" in the background and kills it with SIGKILL after the given seconds (if it still
# runs); counts in $cut the runs that the kill ended.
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
format='%-34s %6s %11s %19s %16s %25s'
row() { rows+=("$(printf "$format" "$@")"); }

# ---- the service and the two template operations ----
"$service" --port 0 --data "$work/service" --templates "$work/template" \
  --settings-file "$work/service.env" >/dev/null 2>"$work/service.log" &
service_pid=$!
for _ in $(seq 200); do [ -f "$work/service.env" ] && break; sleep 0.1; done
[ -f "$work/service.env" ] || { cat "$work/service.log" >&2; exit 1; }
set -a
# shellcheck disable=SC1091
. "$work/service.env"
set +a

mkdir -p "$work/downloads" "$work/imports"

# One operation (the command, to which the destination is added): a timed run without a kill,
# then KILLS runs killed at a random moment of that span, each followed by the check of what is
# there and a run to the end.
template_operation() {
  local name=$1 folder=$2
  shift 2
  local start end span completed=0 matched=0 halfmade=0
  cut=0
  start=$(seconds_now)
  "$@" "$folder/reference" >"$work/$name.log" 2>&1 || { cat "$work/$name.log" >&2; exit 1; }
  end=$(seconds_now)
  span=$(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }')
  workspace_whole "$folder/reference" ||
    { echo "$name: the uninterrupted run is not whole" >&2; ls -la "$folder/reference" >&2; exit 1; }
  for i in $(seq "$kills"); do
    run_and_kill "$(random_moment "$span")" "$@" "$folder/w$i"
    if [ -e "$folder/w$i" ]; then
      # The kill came after the move into place: what is there must be the whole workspace.
      if workspace_whole "$folder/w$i"; then
        completed=$((completed + 1)) matched=$((matched + 1))
      else
        halfmade=$((halfmade + 1))
      fi
      continue
    fi
    if "$@" "$folder/w$i" >>"$work/$name.log" 2>&1; then
      completed=$((completed + 1))
      workspace_whole "$folder/w$i" && matched=$((matched + 1))
    fi
    rm -rf "${folder:?}/w$i"
  done
  # What killed imports left beside the destinations is cleared by the next import.
  if compgen -G "$folder/.vela-import-*" >/dev/null; then
    echo "$name: abandoned import folders left behind:" "$folder"/.vela-import-* >&2
    halfmade=$((halfmade + 1))
  fi
  row "$name ($(printf %.1f "$span") s)" "$kills" "$cut" "$completed" "$matched" "$halfmade"
}

template_operation "template download" "$work/downloads" "$steps" download
template_operation "template import" "$work/imports" "$steps" import "$work/template"
kill "$service_pid" && wait "$service_pid" 2>/dev/null || true
service_pid=

# ---- the first VM configuration: disk, identity files, EFI store ----
installer=$work/installer.iso
head -c $((2 << 20)) /dev/urandom >"$installer"
firmware=${KELDA_FIRMWARE_DIR:-/usr/share/AAVMF}/AAVMF_VARS.fd

# Every file of the workspace that exists is whole: the 64 GiB disk, the store as the empty one.
vm_files_whole() {
  local dir=$1
  if [ -e "$dir/disk.raw" ] && [ "$(stat -c %s "$dir/disk.raw")" != $((64 << 30)) ]; then return 1; fi
  if [ -e "$dir/efi-store" ] && ! cmp -s "$dir/efi-store" "$firmware"; then return 1; fi
  if [ -e "$dir/mac-address" ] &&
    ! grep -Eq '^([0-9a-f]{2}:){5}[0-9a-f]{2}$' "$dir/mac-address"; then return 1; fi
  if [ -e "$dir/machine-id" ] && [ ! -s "$dir/machine-id" ]; then return 1; fi
  return 0
}
identity() { { cat "$1/machine-id" "$1/mac-address" 2>/dev/null || true; } | sha256sum; }

start=$(seconds_now)
mkdir "$work/vm-reference"
"$steps" configure "$work/vm-reference" "$installer" >/dev/null
end=$(seconds_now)
span=$(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }')
vm_files_whole "$work/vm-reference" || { echo "VM configuration: the uninterrupted run is not whole" >&2; exit 1; }
completed=0 matched=0 halfmade=0 cut=0
for i in $(seq "$kills"); do
  dir=$work/vm-$i
  mkdir "$dir"
  run_and_kill "$(random_moment "$span")" "$steps" configure "$dir" "$installer"
  vm_files_whole "$dir" || halfmade=$((halfmade + 1))
  before=$(identity "$dir")
  had_identity=0
  [ -e "$dir/machine-id" ] && [ -e "$dir/mac-address" ] && had_identity=1
  if "$steps" configure "$dir" "$installer" >/dev/null 2>>"$work/vm.log"; then
    completed=$((completed + 1))
    # Whole, and an identity made before the kill is kept.
    if vm_files_whole "$dir" && [ -e "$dir/disk.raw" ] && [ -e "$dir/efi-store" ] &&
      { [ $had_identity = 0 ] || [ "$before" = "$(identity "$dir")" ]; }; then
      matched=$((matched + 1))
    fi
  fi
  rm -rf "$dir"
done
row "first VM configuration ($(printf %.1f "$span") s)" "$kills" "$cut" "$completed" "$matched" "$halfmade"

printf "$format\n" operation kills "cut short" "next run completed" "digests matched" \
  "half-made taken whole"
printf '%s\n' "${rows[@]}"

#!/usr/bin/env bash
# Times the template import against the reference tools on one archive, in one go, and prints
# each figure with the ratios the importer must meet:
#   import at most 1.15x the single-core SHA-256 of the raw disk (OpenSSL's rate on one core),
#   which no import can beat: the disk's digest cannot be split;
#   import at least 5x faster than `gzip -dc | sha256sum`, and its ratio to `igzip -dc`;
#   the archive digest pass within 1.1x of `openssl dgst -sha256`; peak memory under 64 MiB;
# then where the decompressing pass spends its time, stage by stage.
#
#   bench/import/run.sh [TEMPLATE_FOLDER]   (default: the one bench/make-template.sh builds)
#   KELDA_BENCH_GZIP_SECONDS=N  reuse an earlier gzip figure instead of timing it again
#   KELDA_BENCH_REPEATS=N       the best of N runs of each timed command (default 1): on a
#                               shared machine the best is the least disturbed
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
build=${KELDA_BUILD:-$root/build}
cache=${KELDA_BENCH_CACHE:-/var/tmp/kelda-bench}
template=${1:-$cache/template}
bench=$build/bench/import/import_bench
app=$build/src/desktop/kelda-halcyon
archive=$template/disk.raw.gz
work=$cache/work
[ -f "$archive" ] || { echo "no template at $template: run bench/make-template.sh" >&2; exit 1; }
[ -x "$bench" ] || { echo "build import_bench first" >&2; exit 1; }

rm -rf "$work"; mkdir -p "$work"
trap 'rm -rf "$work"' EXIT

repeats=${KELDA_BENCH_REPEATS:-1}

# Wall-clock seconds and CPU seconds (user + system) of a command, then what it printed (also
# kept whole in $work/best): the run with the least wall-clock time of $repeats. $before runs
# ahead of each, untimed.
measure() {
  local TIMEFORMAT='%R %U %S' best="" line i
  for ((i = 0; i < repeats; i++)); do
    eval "${before:-:}"
    { time "$@" >"$work/out"; } 2>"$work/time"
    read -r real user system <"$work/time"
    line="$real $(awk "BEGIN { printf \"%.2f\", $user + $system }") $(tr '\n' ' ' <"$work/out")"
    if [ -z "$best" ] || awk "BEGIN { exit !($real < ${best%% *}) }"; then
      best=$line
      cp "$work/out" "$work/best"
    fi
  done
  echo "$best"
}

cat "$archive" >/dev/null # every contender starts from a warm page cache
echo "archive: $(stat -c %s "$archive") bytes; disk: $(grep -o '"disk_bytes": *[0-9]*' "$template/manifest.json" | grep -o '[0-9]*$') bytes"

if [ -n "${KELDA_BENCH_GZIP_SECONDS:-}" ]; then # a figure from an earlier run: it takes minutes
  gzip_s=$KELDA_BENCH_GZIP_SECONDS
  echo "gzip -dc | sha256sum         ${gzip_s} s (given)"
else
  read -r gzip_s gzip_cpu _ < <(measure sh -c "gzip -dc '$archive' | sha256sum >/dev/null")
  echo "gzip -dc | sha256sum         ${gzip_s} s (CPU ${gzip_cpu} s)"
fi
read -r igzip_s igzip_cpu _ < <(measure sh -c "igzip -dc '$archive' >/dev/null")
echo "igzip -dc > /dev/null        ${igzip_s} s (CPU ${igzip_cpu} s)"
before='rm -rf "$work/imported"; sync'
read -r import_s import_cpu import_kib < <(measure "$bench" import "$template" "$work/imported")
before=""
echo "import (import_bench)        ${import_s} s (CPU ${import_cpu} s), peak ${import_kib} KiB"
du -h "$work/imported/disk.raw" | sed 's/^/  disk.raw allocated: /'
# The floor: the disk's bytes at the single-core SHA-256 rate of the importer's own code path
# (OpenSSL's EVP, 4 MiB at a time). Hashing the imported file itself would measure the kernel
# filling its holes with zero pages as well.
disk_bytes=$(grep -o '"disk_bytes": *[0-9]*' "$template/manifest.json" | grep -o '[0-9]*$')
sha_rate=$(openssl speed -seconds 3 -bytes 4194304 -evp sha256 2>/dev/null |
  awk '/^sha256/ { sub(/k$/, "", $2); printf "%.0f", $2 * 1000 }')
floor_s=$(awk "BEGIN { printf \"%.2f\", $disk_bytes / $sha_rate }")
echo "SHA-256 of the raw disk        ${floor_s} s (the floor: openssl speed, $(awk "BEGIN { printf \"%.2f\", $sha_rate / 1e9 }") GB/s on one core)"
rm -rf "$work/imported"; sync
if [ -x "$app" ]; then
  before='rm -rf "$work/checked"; sync'
  read -r check_s _ _ < <(measure "$app" --check-template-import "$template" "$work/checked")
  before=""
  echo "self-check import            ${check_s} s"
  rm -rf "$work/checked"; sync
fi
read -r openssl_s _ _ < <(measure sh -c "openssl dgst -sha256 '$archive' >/dev/null")
echo "openssl dgst -sha256         ${openssl_s} s"
read -r digest_s _ _ < <(measure "$bench" digest "$archive")
echo "archive digest pass          ${digest_s} s"

if { "$bench" 2>&1 || true; } | grep -q timeline; then # an older build has no timeline
  before='rm -f "$work/timeline.raw"; sync'
  measure "$bench" timeline "$template" "$work/timeline.raw" >/dev/null
  before=""
  rm -f "$work/timeline.raw"
  echo "the decompressing pass alone, where each stage's time went (the best of $repeats):"
  sed 's/^/  /' "$work/best"
fi

verdict() { if awk "BEGIN { exit !($1) }"; then echo PASS; else echo FAIL; fi; }
echo
echo "import / SHA-256 floor:          $(awk "BEGIN { printf \"%.2f\", $import_s / $floor_s }")x  (target <= 1.15) $(verdict "$import_s / $floor_s <= 1.15")"
echo "speed-up over gzip | sha256sum:  $(awk "BEGIN { printf \"%.2f\", $gzip_s / $import_s }")x  (target >= 5)    $(verdict "$gzip_s / $import_s >= 5")"
echo "import / igzip:                  $(awk "BEGIN { printf \"%.2f\", $import_s / $igzip_s }")x  (target <= 2.2)  $(verdict "$import_s / $igzip_s <= 2.2")"
echo "SHA-256 floor / igzip:           $(awk "BEGIN { printf \"%.2f\", $floor_s / $igzip_s }")x  (the digest, not the inflating, sets the pace where > 1)"
echo "digest / openssl:                $(awk "BEGIN { printf \"%.2f\", $digest_s / $openssl_s }")x  (target <= 1.1)  $(verdict "$digest_s / $openssl_s <= 1.1")"
echo "CPU time, import / igzip:        $(awk "BEGIN { printf \"%.2f\", $import_cpu / $igzip_cpu }")x  (all its threads' work; wall time is what the targets bind)"
echo "load average at the end:         $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
echo "peak memory:                     $(awk "BEGIN { printf \"%.1f\", $import_kib / 1024 }") MiB (target < 64)   $(verdict "$import_kib < 65536")"

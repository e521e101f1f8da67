#!/usr/bin/env bash
# Times the template import against the reference tools on one archive, in one go, and prints
# each figure with the ratios the importer must meet:
#   import at least 5x faster than `gzip -dc | sha256sum`, at most 2.2x `igzip -dc > /dev/null`;
#   the archive digest pass within 1.1x of `openssl dgst -sha256`; peak memory under 64 MiB.
#
#   bench/import/run.sh [TEMPLATE_FOLDER]   (default: the one bench/make-template.sh builds)
#   KELDA_BENCH_GZIP_SECONDS=N  reuse an earlier gzip figure instead of timing it again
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

# Wall-clock seconds and CPU seconds (user + system) of a command, then what it printed.
measure() {
  local TIMEFORMAT='%R %U %S'
  { time "$@" >"$work/out"; } 2>"$work/time"
  read -r real user system <"$work/time"
  echo "$real $(awk "BEGIN { printf \"%.2f\", $user + $system }") $(cat "$work/out")"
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
read -r import_s import_cpu import_kib < <(measure "$bench" import "$template" "$work/imported")
echo "import (import_bench)        ${import_s} s (CPU ${import_cpu} s), peak ${import_kib} KiB"
du -h "$work/imported/disk.raw" | sed 's/^/  disk.raw allocated: /'
rm -rf "$work/imported"; sync
if [ -x "$app" ]; then
  read -r check_s _ _ < <(measure "$app" --check-template-import "$template" "$work/checked")
  echo "self-check import            ${check_s} s"
  rm -rf "$work/checked"; sync
fi
read -r openssl_s _ _ < <(measure sh -c "openssl dgst -sha256 '$archive' >/dev/null")
echo "openssl dgst -sha256         ${openssl_s} s"
read -r digest_s _ _ < <(measure "$bench" digest "$archive")
echo "archive digest pass          ${digest_s} s"

verdict() { if awk "BEGIN { exit !($1) }"; then echo PASS; else echo FAIL; fi; }
echo
echo "speed-up over gzip | sha256sum:  $(awk "BEGIN { printf \"%.2f\", $gzip_s / $import_s }")x  (target >= 5)    $(verdict "$gzip_s / $import_s >= 5")"
echo "import / igzip:                  $(awk "BEGIN { printf \"%.2f\", $import_s / $igzip_s }")x  (target <= 2.2)  $(verdict "$import_s / $igzip_s <= 2.2")"
echo "digest / openssl:                $(awk "BEGIN { printf \"%.2f\", $digest_s / $openssl_s }")x  (target <= 1.1)  $(verdict "$digest_s / $openssl_s <= 1.1")"
echo "CPU time, import / igzip:        $(awk "BEGIN { printf \"%.2f\", $import_cpu / $igzip_cpu }")x  (two threads' work; wall time is what the targets bind)"
echo "load average at the end:         $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
echo "peak memory:                     $(awk "BEGIN { printf \"%.1f\", $import_kib / 1024 }") MiB (target < 64)   $(verdict "$import_kib < 65536")"

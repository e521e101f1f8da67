#!/usr/bin/env bash
# Times the template import against the reference tools on one archive, in one go, and prints
# each figure with the ratios the importer must meet:
#   import at least 5x faster than `gzip -dc | sha256sum`, at most 2.2x `igzip -dc > /dev/null`;
#   the archive digest pass within 1.1x of `openssl dgst -sha256`; peak memory under 64 MiB.
#
#   bench/import/run.sh [TEMPLATE_FOLDER]   (default: the one bench/make-template.sh builds)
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

# Wall-clock seconds of a command, then whatever it printed.
measure() {
  local start end output
  start=$(date +%s.%N)
  output=$("$@")
  end=$(date +%s.%N)
  echo "$(awk "BEGIN { printf \"%.2f\", $end - $start }") $output"
}

cat "$archive" >/dev/null # every contender starts from a warm page cache
echo "archive: $(stat -c %s "$archive") bytes; disk: $(grep -o '"disk_bytes": *[0-9]*' "$template/manifest.json" | grep -o '[0-9]*$') bytes"

read -r gzip_s _ < <(measure sh -c "gzip -dc '$archive' | sha256sum >/dev/null")
echo "gzip -dc | sha256sum         ${gzip_s} s"
read -r igzip_s _ < <(measure sh -c "igzip -dc '$archive' >/dev/null")
echo "igzip -dc > /dev/null        ${igzip_s} s"
read -r import_s import_kib < <(measure "$bench" import "$template" "$work/imported")
echo "import (import_bench)        ${import_s} s, peak ${import_kib} KiB"
du -h "$work/imported/disk.raw" | sed 's/^/  disk.raw allocated: /'
rm -rf "$work/imported"; sync
if [ -x "$app" ]; then
  read -r check_s _ < <(measure "$app" --check-template-import "$template" "$work/checked")
  echo "self-check import            ${check_s} s"
  rm -rf "$work/checked"; sync
fi
read -r openssl_s _ < <(measure sh -c "openssl dgst -sha256 '$archive' >/dev/null")
echo "openssl dgst -sha256         ${openssl_s} s"
read -r digest_s _ < <(measure "$bench" digest "$archive")
echo "archive digest pass          ${digest_s} s"

verdict() { if awk "BEGIN { exit !($1) }"; then echo PASS; else echo FAIL; fi; }
echo
echo "speed-up over gzip | sha256sum:  $(awk "BEGIN { printf \"%.2f\", $gzip_s / $import_s }")x  (target >= 5)    $(verdict "$gzip_s / $import_s >= 5")"
echo "import / igzip:                  $(awk "BEGIN { printf \"%.2f\", $import_s / $igzip_s }")x  (target <= 2.2)  $(verdict "$import_s / $igzip_s <= 2.2")"
echo "digest / openssl:                $(awk "BEGIN { printf \"%.2f\", $digest_s / $openssl_s }")x  (target <= 1.1)  $(verdict "$digest_s / $openssl_s <= 1.1")"
echo "peak memory:                     $(awk "BEGIN { printf \"%.1f\", $import_kib / 1024 }") MiB (target < 64)   $(verdict "$import_kib < 65536")"

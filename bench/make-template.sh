#!/usr/bin/env bash
# Builds a realistic template for the import benchmark: a 20 GiB sparse raw disk holding an ext4
# file system filled with a few GB of this machine's own files (binaries, libraries, text),
# packed with kelda-template. The result lives in a cache folder outside the repository and is
# reused by later runs.
#
#   bench/make-template.sh [KELDA_TEMPLATE_BINARY]
#   KELDA_BENCH_CACHE   cache folder (default /var/tmp/kelda-bench)
#   KELDA_BENCH_BYTES   bytes of files to put in the file system (default 4400000000)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
tool=${1:-$root/build/tools/kelda-template/kelda-template}
cache=${KELDA_BENCH_CACHE:-/var/tmp/kelda-bench}
budget=${KELDA_BENCH_BYTES:-4400000000}
template=$cache/template

if [ -f "$template/manifest.json" ] && [ -f "$template/disk.raw.gz" ]; then
  echo "template already in $template"
  exit 0
fi
[ -x "$tool" ] || { echo "kelda-template not found at $tool (build it first)" >&2; exit 1; }

mkdir -p "$cache"
files=$cache/files
raw=$cache/disk.raw
rm -rf "$files" "$raw" "$template"
mkdir -p "$files"

echo "collecting about $budget bytes of files from /usr"
# awk stops reading at the budget, which ends find with SIGPIPE: not a failure here.
set +o pipefail
find /usr/lib /usr/bin /usr/sbin /usr/libexec /usr/share /usr/include -xdev -type f -size +0 \
    -readable -printf '%s %p\n' 2>/dev/null |
  awk -v budget="$budget" '{ total += $1; if (total > budget) exit; sub(/^[0-9]+ /, ""); print }' |
  (cd / && sed 's|^/||' | cpio -pdml --quiet "$files") # hard links where the volume allows
set -o pipefail
du -sh "$files"

echo "making a 20 GiB sparse ext4 disk"
truncate -s 20G "$raw"
mkfs.ext4 -q -F -L workspace -d "$files" "$raw"
rm -rf "$files"
du -h --apparent-size "$raw"; du -h "$raw"

echo "packing"
time "$tool" pack "$raw" "$template"
rm -f "$raw"
ls -l "$template"

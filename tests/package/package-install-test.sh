#!/usr/bin/env bash
# Builds the Debian package from this build, checks it (lintian, appstreamcli, the desktop
# entry), installs it with apt, runs the installed application (the VM configuration check, then
# the window on a virtual X display until it has painted), purges it and checks that nothing of
# it is left outside the user's own folders.
#   package-install-test.sh BUILD_DIR VERSION
# Exit 77 (skipped) where it cannot run, with the reason.
set -euo pipefail

build="$(cd "$1" && pwd)"
version="$2"
arch="$(dpkg --print-architecture)"
skip() {
  echo "SKIPPED: $*"
  exit 77
}
fail() {
  echo "FAILED: $*" >&2
  exit 1
}

sudo=""
if [ "$(id -u)" -ne 0 ]; then
  sudo -n true 2>/dev/null || skip "installing a package needs root or password-less sudo"
  sudo="sudo -n"
fi
if dpkg-query -W -f='${Status}' kelda-halcyon 2>/dev/null | grep -q 'installed'; then
  skip "kelda-halcyon is installed on this machine; the test would replace and purge it"
fi

work="$(mktemp -d)"
chmod 755 "$work" # apt reads the package as its own user
installed=0
cleanup() {
  if ((installed)); then
    $sudo env DEBIAN_FRONTEND=noninteractive apt-get purge -y -q -o DPkg::Lock::Timeout=300 \
      kelda-halcyon >/dev/null 2>&1 || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
step() { echo "== $* ($(date +%T))"; }

step "building the package"
cpack --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; fail "cpack"; }
deb="$work/out/kelda-halcyon_${version}_${arch}.deb"
[ -f "$deb" ] || { ls "$work/out"; fail "no $(basename "$deb")"; }
dpkg-deb --field "$deb" Package Version Architecture Depends Recommends Suggests
depends="$(dpkg-deb --field "$deb" Depends)"
for needed in qemu-system-arm qemu-efi-aarch64 passt gstreamer1.0-plugins-good libQt6Widgets6 \
  libspice-client-glib-2.0-8; do
  grep -qi "\b$needed\b" <<<"$depends" || fail "Depends lacks $needed"
done
# apt installs what a package recommends: a keyring (with its PAM module and GTK) is only
# suggested, as the token falls back to a private file without one.
! dpkg-deb --field "$deb" Depends Recommends | grep -qiE 'gnome-keyring|keepassxc' ||
  fail "the package depends on or recommends a keyring"
[ "$(dpkg-deb --field "$deb" Suggests)" = "gnome-keyring | keepassxc" ] ||
  fail "the package does not suggest a keyring"

step "lintian"
lintian --fail-on error --display-info "$deb" | tee "$work/lintian.log" ||
  fail "lintian reports an error"

# Paths in the system folders that name the application, to compare after the purge. A file of
# another package that happens to be installed meanwhile would not carry these names.
ours() {
  find /opt /usr /etc /var/lib /var/cache -xdev 2>/dev/null | grep -iE 'kelda|halcyon|岚桥' | sort || true
}
ours >"$work/before"

step "apt-get install"
$sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
  -o DPkg::Lock::Timeout=300 "$deb" >"$work/apt.log" 2>&1 || { cat "$work/apt.log"; fail "apt-get install"; }
installed=1
dpkg -L kelda-halcyon >"$work/files"
bundle="/opt/kelda-halcyon/kelda-halcyon.app"
for path in /usr/bin/kelda-halcyon /usr/bin/kelda-token "$bundle/Contents/Info.plist" \
  "$bundle/Contents/package-managed" "$bundle/Contents/bin/kelda-template" \
  /usr/share/applications/kelda-halcyon.desktop /usr/share/metainfo/com.kelda.halcyon.metainfo.xml \
  /usr/share/icons/hicolor/16x16/apps/kelda-halcyon.png \
  /usr/share/icons/hicolor/512x512/apps/kelda-halcyon.png \
  /usr/share/doc/kelda-halcyon/copyright /usr/share/man/man1/kelda-halcyon.1.gz; do
  [ -e "$path" ] || fail "the package did not install $path"
done
[ "$(readlink -f /usr/bin/kelda-halcyon)" = "$bundle/Contents/bin/kelda-halcyon" ] ||
  fail "/usr/bin/kelda-halcyon does not lead into the bundle"

step "appstreamcli validate, desktop-file-validate"
appstreamcli validate --no-net --explain /usr/share/metainfo/com.kelda.halcyon.metainfo.xml ||
  fail "the metainfo does not validate"
desktop-file-validate /usr/share/applications/kelda-halcyon.desktop ||
  fail "the desktop entry does not validate"

# The user's own folders, all under one home.
home="$work/home"
mkdir -p "$home/runtime" "$home/tmp"
chmod 700 "$home/runtime"
run() {
  env -i PATH=/usr/bin:/bin HOME="$home" XDG_RUNTIME_DIR="$home/runtime" TMPDIR="$home/tmp" \
    XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" \
    XDG_CACHE_HOME="$home/.cache" LANG=C.UTF-8 "$@"
}

step "kelda-halcyon --version"
run kelda-halcyon --version >"$work/version.out" 2>&1 || { cat "$work/version.out"; fail "--version"; }
cat "$work/version.out"
grep -qF "岚桥澄明AI $version（构建 " "$work/version.out" || fail "--version names no bundle build"

step "kelda-halcyon --check-vm-config"
(cd "$home" && run kelda-halcyon --check-vm-config) >"$work/check.out" 2>&1 ||
  { cat "$work/check.out"; fail "the installed VM configuration check failed"; }
cat "$work/check.out"
grep -q '^PASS' "$work/check.out" || fail "the check printed no PASS line"

step "the window on a virtual X display"
mkdir -p "$work/screen"
cat >"$work/window.sh" <<'SCRIPT'
# Started by xvfb-run: the installed window, until its first paint shows in the frame buffer.
screen="$1"
kelda-halcyon >"$screen/window.log" 2>&1 &
app=$!
painted=1
for _ in $(seq 1 300); do
  kill -0 "$app" 2>/dev/null || break
  if xwininfo -root -tree 2>/dev/null | grep -q '"岚桥澄明AI"' &&
    python3 - "$screen/Xvfb_screen0" <<'PY'
import struct, sys
data = open(sys.argv[1], "rb").read()
header = struct.unpack(">25I", data[:100])
size, ncolors, height, stride = header[0], header[19], header[5], header[12]
pixels = data[size + 12 * ncolors:][: height * stride]
# The bare root window holds two colours; the drawn window (text, logo, shadows) hundreds.
sys.exit(0 if len(set(memoryview(pixels).cast("I"))) > 200 else 1)
PY
  then
    painted=0
    break
  fi
  sleep 0.1
done
kill -TERM "$app" 2>/dev/null
wait "$app"
exit "$painted"
SCRIPT
run xvfb-run -a -s "-screen 0 1280x860x24 -fbdir $work/screen" bash "$work/window.sh" "$work/screen" ||
  { cat "$work/screen/window.log"; fail "the installed window did not paint within 30 s"; }
echo "the window painted"
[ ! -e "$home/.cache/com.kelda.halcyon/updates" ] ||
  fail "the packaged copy keeps an update work folder"

step "apt-get purge"
$sudo env DEBIAN_FRONTEND=noninteractive apt-get purge -y -q -o DPkg::Lock::Timeout=300 \
  kelda-halcyon >"$work/purge.log" 2>&1 || { cat "$work/purge.log"; fail "apt-get purge"; }
installed=0
dpkg-query -W kelda-halcyon >/dev/null 2>&1 && fail "dpkg still knows kelda-halcyon after the purge"
while read -r path; do
  [ -e "$path" ] || [ -L "$path" ] || continue
  # A folder other packages share (/usr/share/man/man1, ...) stays.
  [ -d "$path" ] && ! grep -qiE 'kelda|halcyon|岚桥' <<<"$path" && continue
  fail "left behind: $path"
done <"$work/files"
ours >"$work/after"
left="$(comm -13 "$work/before" "$work/after")"
[ -z "$left" ] || fail "left behind outside the user's folders: $left"
echo "PASSED: built, linted, installed, ran and purged kelda-halcyon_${version}_${arch}.deb"

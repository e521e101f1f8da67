# Sourced by scripts/build-test-guest and scripts/build-demo-template: the guest's display agent
# and the X server it needs, taken from Debian's arm64 packages.
#
# The X server (Xorg, modesetting on the virtio GPU, evdev input found by udev), the display
# agent's daemon (spice-vdagentd, on the virtio serial port "com.redhat.spice.0") and its session
# agent (spice-vdagent, which carries the clipboard, file transfers and the agent's pointer),
# and guest-session, which keeps the screen at the size the GPU prefers. What is shipped is read
# from the binaries' ELF NEEDED entries, not from the packages' Depends (those pull in Mesa and
# LLVM); a library that no package below provides stops the build with its name.

# Packages whose files the guest may use; only the binaries named and the libraries they need
# are copied. The libraries are the ones the binaries' NEEDED entries lead to, in Debian 12.
guest_agent_packages=(
  xserver-xorg-core xserver-xorg-input-evdev x11-xkb-utils xkb-data spice-vdagent udev
  libsystemd-shared libc6 libc-bin libgcc-s1
  libacl1 libasound2 libatk-bridge2.0-0 libatk1.0-0 libatspi2.0-0 libaudit1 libblkid1 libbrotli1
  libbsd0 libbz2-1.0 libcairo-gobject2 libcairo2 libcap-ng0 libcap2 libdatrie1 libdbus-1-3
  libdrm2 libepoxy0 libevdev2 libexpat1 libffi8 libfontconfig1 libfontenc1 libfreetype6
  libfribidi0 libgcrypt20 libgdk-pixbuf-2.0-0 libglib2.0-0 libgpg-error0 libgraphite2-3
  libgtk-3-0 libharfbuzz0b libice6 libjpeg62-turbo libkmod2 liblz4-1 liblzma5 libmd0 libmount1
  libmtdev1 libpango-1.0-0 libpangocairo-1.0-0 libpangoft2-1.0-0 libpciaccess0 libpcre2-8-0
  libpixman-1-0 libpng16-16 libselinux1 libsm6 libssl3 libsystemd0 libthai0 libudev1
  libunwind8 libuuid1 libwayland-client0 libwayland-cursor0 libwayland-egl1 libx11-6 libxau6
  libxcb-render0 libxcb-shm0 libxcb1 libxcomposite1 libxcursor1 libxcvt0 libxdamage1 libxdmcp6
  libxext6 libxfixes3 libxfont2 libxi6 libxinerama1 libxkbcommon0 libxkbfile1 libxrandr2
  libxrender1 libxshmfence1 libzstd1 zlib1g
)
# Headers for cross-compiling guest-session; never shipped.
guest_agent_build_packages=(libx11-dev libxfixes-dev libxrandr-dev libxrender-dev x11proto-dev)

# The names to download: arm64's build of each package, the one build of those for every
# architecture (data, headers, fonts).
guest_agent_arm64_names() {
  local name
  for name in "$@"; do
    case "$name" in
      xkb-data | x11proto-dev | libx11-data | fonts-*) echo "$name" ;;
      *) echo "$name:arm64" ;;
    esac
  done
}

# guest_agent_fetch WORK [PACKAGE...]: downloads and unpacks the agent's packages and the named
# extra ones into WORK/agent-root, the headers into WORK/agent-sdk.
guest_agent_fetch() {
  local work=$1 deb names sdk_names
  shift
  mkdir -p "$work/agent-debs" "$work/agent-sdk-debs"
  mapfile -t names < <(guest_agent_arm64_names "${guest_agent_packages[@]}" "$@")
  mapfile -t sdk_names < <(guest_agent_arm64_names "${guest_agent_build_packages[@]}")
  (cd "$work/agent-debs" && apt-get download "${names[@]}" >&2)
  (cd "$work/agent-sdk-debs" && apt-get download "${sdk_names[@]}" >&2)
  for deb in "$work"/agent-debs/*.deb; do dpkg-deb -x "$deb" "$work/agent-root"; done
  for deb in "$work"/agent-sdk-debs/*.deb; do dpkg-deb -x "$deb" "$work/agent-sdk"; done
}

# guest_agent_compile WORK SOURCE OUTPUT: cross-compiles a C X client against the unpacked
# headers and the guest's own libraries.
guest_agent_compile() {
  local work=$1 source=$2 output=$3
  local lib="$work/agent-root/usr/lib/aarch64-linux-gnu"
  command -v aarch64-linux-gnu-gcc >/dev/null ||
    { echo "guest agent: aarch64-linux-gnu-gcc is missing (run scripts/setup)" >&2; return 1; }
  aarch64-linux-gnu-gcc -std=c11 -D_GNU_SOURCE -O2 -s -Wall -Wextra -Werror \
    -I"$work/agent-sdk/usr/include" "$source" -o "$output" \
    "$lib/libX11.so.6" "$lib/libXfixes.so.3" "$lib/libXrandr.so.2" -Wl,-rpath-link="$lib"
}

# guest_agent_install WORK DESTINATION [FILE...]: copies the X server, udev, the agent, the
# named extra files (paths inside the unpacked packages) and every library they need into the
# initramfs tree DESTINATION.
guest_agent_install() {
  local work=$1 destination=$2 file
  local root="$work/agent-root"
  shift 2
  local binaries=(
    usr/lib/xorg/Xorg usr/bin/xkbcomp usr/sbin/spice-vdagentd usr/bin/spice-vdagent
    bin/udevadm
    usr/lib/xorg/modules/drivers/modesetting_drv.so usr/lib/xorg/modules/input/evdev_drv.so
    usr/lib/xorg/modules/libshadow.so "$@"
  )
  # C.UTF-8 is a locale of files in Debian's C library, not one built into it.
  for file in "${binaries[@]}" usr/share/X11/xkb usr/share/X11/xorg.conf.d/10-evdev.conf \
    usr/lib/locale/C.utf8 \
    lib/udev/rules.d/50-udev-default.rules lib/udev/rules.d/60-input-id.rules \
    lib/udev/rules.d/60-drm.rules; do
    [ -e "$root/$file" ] || { echo "guest agent: $file is missing" >&2; return 1; }
    mkdir -p "$destination/$(dirname "$file")"
    cp -a "$root/$file" "$destination/$file"
  done
  # The libraries, by the names in NEEDED entries, found where the packages put them.
  declare -A seen=()
  local queue=() missing=() name path
  for file in "${binaries[@]}"; do queue+=("$root/$file"); done
  while ((${#queue[@]})); do
    file=${queue[0]}
    queue=("${queue[@]:1}")
    for name in $(readelf -d "$file" 2>/dev/null | sed -n 's/.*Shared library: \[\(.*\)\]/\1/p'); do
      [ -n "${seen[$name]:-}" ] && continue
      seen[$name]=1
      path=$(find "$root/lib" "$root/usr/lib" -maxdepth 3 -name "$name" 2>/dev/null | head -n1)
      [ -n "$path" ] || { missing+=("$name"); continue; }
      mkdir -p "$(dirname "$destination/${path#"$root/"}")"
      cp -L "$path" "$destination/${path#"$root/"}"
      queue+=("$path")
    done
  done
  if ((${#missing[@]})); then
    echo "guest agent: no package provides ${missing[*]}" >&2
    return 1
  fi
  # udevadm is the daemon too, when started by that name.
  mkdir -p "$destination/lib/systemd"
  ln -sf /bin/udevadm "$destination/lib/systemd/systemd-udevd"
  [ -e "$destination/lib/ld-linux-aarch64.so.1" ] ||
    cp -L "$root/lib/ld-linux-aarch64.so.1" "$destination/lib/ld-linux-aarch64.so.1"
  guest_agent_configure "$destination"
}

# The X server's configuration and the session's start script.
guest_agent_configure() {
  local destination=$1
  mkdir -p "$destination/etc/X11" "$destination/usr/lib/halcyon"
  cat >"$destination/etc/X11/xorg.conf" <<'EOF'
Section "ServerFlags"
    Option "AutoAddGPU" "false"
    Option "BlankTime" "0"
    Option "StandbyTime" "0"
    Option "SuspendTime" "0"
    Option "OffTime" "0"
EndSection
Section "Module"
    Disable "glx"
EndSection
Section "Device"
    Identifier "gpu"
    Driver "modesetting"
    # No GL in the guest: glamor would need Mesa.
    Option "AccelMethod" "none"
EndSection
EOF
  cat >"$destination/usr/lib/halcyon/x-session" <<'EOF'
#!/bin/sh
# Starts udev, the X server on the virtio GPU, the display agent's daemon and its session agent.
# Returns once the X server accepts clients (status 0), or when it cannot start (1); the agent
# may still be starting then: the daemon's log (/run/vdagentd.log) says "new client accepted"
# once the session agent is connected to it.
#   x-session SAVE-FOLDER
export PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=${HOME:-/root}
export LD_LIBRARY_PATH=/lib/aarch64-linux-gnu:/usr/lib/aarch64-linux-gnu
# No accessibility bus in the guest: GTK would wait for one. UTF-8: the agent reads its save
# folder's name (and writes the files' names) in the locale's encoding.
export DISPLAY=:0 NO_AT_BRIDGE=1 LANG=C.UTF-8
mkdir -p /run/udev /run/spice-vdagentd /tmp/.X11-unix /var/lib/xkb /var/log "$1"
chmod 1777 /tmp /tmp/.X11-unix
/lib/systemd/systemd-udevd --daemon --resolve-names=never 2>/run/udevd.log
# No waiting for udev to settle (a second under emulation): the X server takes each input
# device as udev announces it, those there now as well as the agent's pointer later.
udevadm trigger --type=subsystems --action=add
udevadm trigger --type=devices --action=add
# -displayfd: the server writes its display number once it accepts clients.
/usr/lib/xorg/Xorg :0 vt1 -nolisten tcp -noreset -novtswitch -logfile /run/Xorg.0.log \
  -config /etc/X11/xorg.conf -displayfd 3 3>/run/x-display 2>/run/Xorg.err &
server=$!
while [ ! -s /run/x-display ]; do
  kill -0 "$server" 2>/dev/null || exit 1
  sleep 0.1
done
# The daemon and the agent need the agent's port (the host may offer none). They start while
# the session's own programs do: the agent once the daemon's socket is there.
(
  spice-vdagentd -x -X -d 2>/run/vdagentd.log &
  n=0
  while [ ! -e /run/spice-vdagentd/spice-vdagent-sock ] && [ $n -lt 100 ]; do sleep 0.1; n=$((n + 1)); done
  exec spice-vdagent -x -d -f "$1" -o 0 2>/run/vdagent.log
) &
EOF
  chmod 0755 "$destination/usr/lib/halcyon/x-session"
}

#!/usr/bin/env bash
# Installs the Debian 12 packages the build, the tests, the demo and the package checks
# need (as root, or through sudo), skipping what is already there.
set -euo pipefail
packages=(
  build-essential cmake ninja-build pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  # the update history's database
  libsqlite3-dev
  qt6-base-dev libgl-dev xvfb xauth fonts-dejavu-core
  # the window's tests switch Qt's accessibility on as a screen reader would
  qt6-base-private-dev
  libudev-dev libsystemd-dev umockdev libumockdev-dev dbus-daemon
  qemu-system-x86 busybox-static kmod cpio udev
  dbus-bin libdbus-1-3 polkitd udisks2 dosfstools mtools
  # the guest's desktop: Debian's automounter, and volumes stacked on the stick
  udiskie dmsetup btrfs-progs
  # the real-kernel figures set the tool's data path beside sg_raw's
  sg3-utils
  groff-base
  debhelper lintian appstream desktop-file-utils blhc
  clang libclang-rt-14-dev
  # the Windows build: mingw-w64's cross compiler, GoogleTest's sources for it, wine to run
  # its tests
  g++-mingw-w64-x86-64-posix googletest wine64
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
fi
# dbus-daemon links to private symbols of its own libdbus-1-3: a security update of one
# without the other breaks it, so both are brought to the same version.
version() { dpkg-query -W -f='${Version}' "$1"; }
if [ "$(version dbus-daemon)" != "$(version libdbus-1-3)" ]; then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y --no-install-recommends \
    dbus-daemon libdbus-1-3
fi

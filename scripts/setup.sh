#!/usr/bin/env bash
# Installs the Debian 12 packages the build, the tests and the demo need (as root, or
# through sudo), skipping what is already there.
set -euo pipefail
packages=(
  build-essential cmake ninja-build pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  libssl-dev
  qt6-base-dev libgl-dev xvfb xauth fonts-dejavu-core
  libudev-dev libsystemd-dev umockdev libumockdev-dev dbus-daemon
  qemu-system-x86 busybox-static kmod cpio udev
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

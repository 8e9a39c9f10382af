#!/usr/bin/env bash
# Fetches Debian's kernel (the package linux-image-amd64 depends on) into a cache and
# prepares what the guest needs from it: vmlinuz and the USB gadget, mass-storage,
# SCSI, block and filesystem modules in load order.
#
#   fetch_kernel.sh CACHE_DIR
#
# Prints the prepared directory (vmlinuz, modules/NN-name.ko, modules/on-demand, version)
# on stdout.
# Exits 77 when the package cannot be had, so that callers can skip rather than fail.
# The prepared directory is named for the module list too, so that a cache made for
# another list is never taken for this one.
set -euo pipefail

cache=${1:?usage: fetch_kernel.sh CACHE_DIR}
mkdir -p "$cache"

# The modules the stick needs on both sides of the virtual bus, and what the desktop's
# FAT mounts need (udisks2 passes codepage 437 and iocharset ascii); then the kernel's
# own mass-storage function for the many gadget disks, and scsi_debug and null_blk for
# disks that are not USB (loaded only when those disks are added). Their dependencies
# are added by modprobe in the order they must be loaded.
wanted=(dummy_hcd libcomposite usb_f_fs usb-storage sd_mod sg vfat nls_cp437 nls_ascii
    usb_f_mass_storage scsi_debug null_blk)
# Loaded only by the scenario that stacks volumes on the stick, and unloaded after it, so
# that no other scenario sees a loop or dm device: loop devices, the device mapper and
# btrfs. What they need beyond the modules above is listed, in load order, in
# modules/on-demand, which the guest's init leaves out.
on_demand=(loop dm_mod btrfs)
modules_key=m$(printf '%s\n' "${wanted[@]}" -- "${on_demand[@]}" | md5sum | cut -c1-8)

skip() {
    echo "fetch_kernel: $*" >&2
    exit 77
}

# A kernel prepared by an earlier run, for when the package cannot be had now.
use_earlier_or_skip() {
    local latest
    latest=$(ls -1d "$cache"/linux-image-*_"$modules_key"/ 2>/dev/null | sort -V | tail -n 1 || true)
    if [ -n "$latest" ] && [ -f "$latest/ready" ]; then
        echo "fetch_kernel: $*; using the kernel prepared earlier in ${latest%/}" >&2
        echo "${latest%/}"
        exit 0
    fi
    skip "$*"
}

package=$(apt-cache depends linux-image-amd64 2>/dev/null | awk '/Depends: linux-image-/{print $2; exit}' || true)
if [ -z "$package" ]; then
    use_earlier_or_skip "cannot tell which kernel package linux-image-amd64 depends on (no apt lists?)"
fi
version=$(apt-cache policy "$package" 2>/dev/null | awk '/Candidate:/{print $2; exit}')
prepared="$cache/${package}_${version}_$modules_key"

exec 9>"$cache/.lock"
flock 9

if [ -f "$prepared/ready" ]; then
    echo "$prepared"
    exit 0
fi

deb=$(ls -1 "$cache/${package}_${version//:/%3a}"_*.deb 2>/dev/null | head -n 1 || true)
if [ -z "$deb" ]; then
    (cd "$cache" && apt-get download "$package=$version" >"$cache/download.log" 2>&1) ||
        use_earlier_or_skip "apt-get download $package=$version failed: $(tail -n 3 "$cache/download.log")"
    deb=$(ls -1 "$cache/${package}_"*.deb | head -n 1)
fi

unpacked=$(mktemp -d "$cache/unpack.XXXXXX")
trap 'rm -rf "$unpacked"' EXIT
dpkg -x "$deb" "$unpacked"
kver=$(ls -1 "$unpacked/lib/modules" | head -n 1)
[ -n "$kver" ] || skip "$deb holds no modules"
# The package leaves modules.dep to its postinst; make it here without installing.
depmod -b "$unpacked" "$kver"

staging="$prepared.new"
rm -rf "$staging"
mkdir -p "$staging/modules"
cp "$unpacked/boot/vmlinuz-$kver" "$staging/vmlinuz"
n=0
: >"$staging/modules/on-demand"
while read -r group module; do
    n=$((n + 1))
    file=$(printf '%02d-%s' "$n" "$(basename "$module")")
    cp "$module" "$staging/modules/$file"
    if [ "$group" = on-demand ]; then echo "$file" >>"$staging/modules/on-demand"; fi
done < <({
    for m in "${wanted[@]}"; do
        modprobe -d "$unpacked" -S "$kver" --show-depends "$m" | sed 's/^/boot /'
    done
    for m in "${on_demand[@]}"; do
        modprobe -d "$unpacked" -S "$kver" --show-depends "$m" | sed 's/^/on-demand /'
    done
} | awk '$2 == "insmod" && !seen[$3]++ {print $1, $3}')
echo "$kver" >"$staging/version"
touch "$staging/ready"
rm -rf "$prepared"
mv "$staging" "$prepared"
# The prepared directory is all later runs need.
rm -f "$deb"
echo "$prepared"

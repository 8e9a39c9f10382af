#!/usr/bin/env bash
# The installed udev rule under the machine's own udevadm, on umockdev trees of the stick
# and of devices that are not it: `udevadm test` runs every installed rule on the fake
# sysfs and prints what the device gets, once with the rule and once with it masked, so
# that what the rule itself adds is seen. It must tag the stick's disk and sg node uaccess
# in each code, and neither its partition nor a CD-ROM unit of it; it must set
# UDISKS_AUTO=0 on the disk and partition in mask, protect and OTA code only. A foreign
# stick gets nothing, even under a hub that reports the stick's IDs, and so does the stick
# through a driver other than usb-storage.
#
# udevadm test writes what it found into udev's database under /run/udev, so each run
# happens in a mount namespace of its own with a fresh /run: nothing reaches the machine's
# udev. Needs root (for that namespace) and umockdev.
#
#   check_installed_rule.sh [RULE]   (default /usr/lib/udev/rules.d/70-parvo-stick.rules)
#
# A RULE outside udev's folders (the one in the source tree, before installing) is laid
# into /etc/udev/rules.d inside the namespace only.
set -euo pipefail
rule=${1:-/usr/lib/udev/rules.d/70-parvo-stick.rules}
[ -f "$rule" ] || { echo "FAIL $rule is not installed"; exit 1; }
source_rule=
case "$rule" in
    /usr/lib/udev/rules.d/* | /lib/udev/rules.d/* | /etc/udev/rules.d/*) ;;
    *)
        source_rule=$(realpath "$rule")
        rule=/etc/udev/rules.d/$(basename "$rule")
        ;;
esac
work=$(mktemp -d /tmp/parvo-rule.XXXXXX)
trap '[ -n "${KEEP:-}" ] || rm -rf "$work"' EXIT
failed=0

usb=/devices/pci0000:00/0000:00:14.0/usb1

# record VID PID SERIAL TYPE DRIVER [HUB_VID:HUB_PID]: a USB mass-storage device with one
# SCSI unit of TYPE, its disk sdb with partition sdb1, and its sg node sg1; with a hub, the
# device sits on the hub's port 2. Prints the sys paths of disk, partition and sg node.
record() {
    local vid=$1 pid=$2 serial=$3 type=$4 driver=$5 hub=${6:-} device=$usb/1-3
    {
        if [ -n "$hub" ]; then
            printf 'P: %s\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nA: idVendor=%s\nA: idProduct=%s\nA: bDeviceClass=09\nA: serial=HUB\n\n' \
                "$device" "${hub%:*}" "${hub#*:}"
            device=$device/1-3.2
        fi
        printf 'P: %s\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nA: idVendor=%s\nA: idProduct=%s\nA: serial=%s\nA: bDeviceClass=00\n\n' \
            "$device" "$vid" "$pid" "$serial"
        local interface=$device/${device##*/}:1.0
        # The driver link is resolved against the fake sysfs: it needs only its last name.
        printf 'P: %s\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_interface\nE: DRIVER=%s\nA: bInterfaceClass=08\nA: bInterfaceSubClass=06\nA: bInterfaceProtocol=50\nA: bInterfaceNumber=00\nL: driver=../../../../../../bus/usb/drivers/%s\n\n' \
            "$interface" "$driver" "$driver"
        local host=$interface/host6 unit=$interface/host6/target6:0:0/6:0:0:0
        printf 'P: %s\nE: SUBSYSTEM=scsi\nE: DEVTYPE=scsi_host\n\n' "$host"
        printf 'P: %s\nE: SUBSYSTEM=scsi\nE: DEVTYPE=scsi_target\n\n' "$host/target6:0:0"
        printf 'P: %s\nE: SUBSYSTEM=scsi\nE: DEVTYPE=scsi_device\nA: vendor=Parvo\nA: model=Stick\nA: rev=1.00\nA: type=%s\n\n' \
            "$unit" "$type"
        printf 'P: %s\nN: sg1\nE: SUBSYSTEM=scsi_generic\nE: DEVNAME=/dev/sg1\nE: MAJOR=21\nE: MINOR=1\nA: dev=21:1\n\n' \
            "$unit/scsi_generic/sg1"
        printf 'P: %s\nN: sdb\nE: SUBSYSTEM=block\nE: DEVTYPE=disk\nE: DEVNAME=/dev/sdb\nE: MAJOR=8\nE: MINOR=16\nA: dev=8:16\nA: removable=1\nA: size=2048\n\n' \
            "$unit/block/sdb"
        printf 'P: %s\nN: sdb1\nE: SUBSYSTEM=block\nE: DEVTYPE=partition\nE: DEVNAME=/dev/sdb1\nE: MAJOR=8\nE: MINOR=17\nA: dev=8:17\nA: partition=1\nA: start=32\nA: size=2016\n\n' \
            "$unit/block/sdb/sdb1"
    } >"$work/device.umockdev"
    echo "/sys$unit/block/sdb /sys$unit/block/sdb/sdb1 /sys$unit/scsi_generic/sg1"
}

# run_udevadm SYSPATH with|without: `udevadm test` on the fake tree, with the rule or with
# it masked (a link to /dev/null of its name in /etc/udev/rules.d), into out and err.
run_udevadm() {
    local copy= mask=
    if [ "$2" = with ]; then
        copy=$source_rule
    else
        mask=$(basename "$rule")
    fi
    unshare --mount --propagation private sh -c '
        mount -t tmpfs tmpfs /run || exit 1
        if [ -n "$3$4" ]; then
            mount -t tmpfs tmpfs /etc/udev/rules.d || exit 1
        fi
        if [ -n "$3" ]; then
            cp "$3" /etc/udev/rules.d/ || exit 1
        fi
        if [ -n "$4" ]; then
            ln -s /dev/null "/etc/udev/rules.d/$4" || exit 1
        fi
        exec umockdev-run -d "$1" -- udevadm test --action=add "$2"' \
        sh "$work/device.umockdev" "$1" "$copy" "$mask" >"$work/out.$2" 2>"$work/err.$2" || {
        echo "udevadm test failed on $1:" >&2
        cat "$work/err.$2" >&2
        return 1
    }
    if grep -qF "Reading rules file: $rule" "$work/err.$2"; then
        [ "$2" = with ] && return 0
        echo "udevadm read $rule where it was masked" >&2
    else
        [ "$2" = without ] && return 0
        echo "udevadm did not read $rule" >&2
    fi
    return 1
}

# What the rule adds to the device at SYSPATH: "uaccess" when the device is tagged so with
# the rule and not without it (systemd's own rules give a CD-ROM's sg node to the seat),
# then the UDISKS_AUTO that the rule sets, "-" for none.
udev_verdict() {
    run_udevadm "$1" with && run_udevadm "$1" without || return 1
    local tags_with tags_without auto_with auto_without
    tags_with=$(sed -n 's/^TAGS=//p' "$work/out.with")
    tags_without=$(sed -n 's/^TAGS=//p' "$work/out.without")
    auto_with=$(sed -n 's/^UDISKS_AUTO=//p' "$work/out.with")
    auto_without=$(sed -n 's/^UDISKS_AUTO=//p' "$work/out.without")
    case "$tags_with/$tags_without" in
        *:uaccess:*/*:uaccess:*) printf -- '- ' ;;
        *:uaccess:*/*) printf 'uaccess ' ;;
        *) printf -- '- ' ;;
    esac
    if [ "$auto_with" != "$auto_without" ]; then
        echo "${auto_with:-unset}"
    else
        echo -
    fi
}

# name | vid pid serial scsi-type driver hub | disk, partition, sg node: tag and UDISKS_AUTO
cases=(
    "application code|0a81 5001 PARVO0000001 0 usb-storage|uaccess -|- -|uaccess -"
    "OTA code|0a81 5001 00000000EF3200A1 0 usb-storage|uaccess 0|- 0|uaccess -"
    "protect code|0a81 0321 PARVO0000001 0 usb-storage|uaccess 0|- 0|uaccess -"
    "mask code, other vendor ID|2175 0320 PARVO0000001 0 usb-storage|uaccess 0|- 0|uaccess -"
    "RBC unit|0a81 5001 PARVO0000001 14 usb-storage|uaccess -|- -|uaccess -"
    "CD-ROM unit of the stick|0a81 5001 PARVO0000001 5 usb-storage|- -|- -|- -"
    "foreign stick|1234 5678 FOREIGN01 0 usb-storage|- -|- -|- -"
    "foreign stick under a hub with the stick's IDs|1234 5678 FOREIGN01 0 usb-storage 0a81:5001|- -|- -|- -"
    "the stick's IDs through uas|0a81 5001 PARVO0000001 0 uas|- -|- -|- -"
)
for entry in "${cases[@]}"; do
    IFS='|' read -r name device want_disk want_partition want_sg <<<"$entry"
    # shellcheck disable=SC2086 # the device's fields are words
    read -r disk partition sg <<<"$(record $device)"
    got_disk=$(udev_verdict "$disk") || { failed=1; continue; }
    got_partition=$(udev_verdict "$partition") || { failed=1; continue; }
    got_sg=$(udev_verdict "$sg") || { failed=1; continue; }
    if [ "$got_disk|$got_partition|$got_sg" = "$want_disk|$want_partition|$want_sg" ]; then
        echo "ok   $name: disk $got_disk, partition $got_partition, sg $got_sg"
    else
        echo "FAIL $name: disk $got_disk, partition $got_partition, sg $got_sg" \
            "(want disk $want_disk, partition $want_partition, sg $want_sg)"
        failed=1
    fi
done
exit $failed

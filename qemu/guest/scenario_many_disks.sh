#!/bin/sh
# The many disks the measurements run among: 64 USB disks of the kernel's own gadget ID,
# each with an sg node and seen by udevd, and four that are not USB. The stick plugged in
# beside them is not counted among them. The disks stay for the rest of the boot.
. /scenarios/common.sh
. /scenarios/many_disks.sh
trap stop_stick EXIT

add_many_disks || fail "the many disks did not all come"

# What sysfs says, then what udevd recorded: both must name the same 64 disks.
many_usb_disks | sort >/tmp/many.sysfs
[ "$(wc -l </tmp/many.sysfs)" -eq 64 ] || fail "$(wc -l </tmp/many.sysfs) USB disks, not 64"
# Eight gadgets with LUNs 0 to 7 each, every one a 64 KiB disk with its nodes.
for gadget in 1 2 3 4 5 6 7 8; do
    for lun in 0 1 2 3 4 5 6 7; do
        echo "$(many_disks_serial $gadget) $lun"
    done
done >/tmp/many.want
cut -d' ' -f3,4 /tmp/many.sysfs | sort | diff /tmp/many.want - ||
    fail "the USB disks are not LUNs 0 to 7 of each of the eight gadgets"
while read -r disk generic serial lun; do
    [ -b "/dev/$disk" ] || fail "/dev/$disk is not a block node"
    [ -c "/dev/$generic" ] || fail "/dev/$generic ($disk) is not a character node"
    # Not removable, so that the block layer does not poll 64 disks for their medium.
    [ "$(cat "/sys/block/$disk/removable")" -eq 0 ] || fail "$disk is removable"
    [ "$(cat "/sys/block/$disk/size")" -eq 128 ] ||
        fail "$disk ($serial LUN $lun) has $(cat "/sys/block/$disk/size") sectors, not 128"
done </tmp/many.sysfs

# udevd's database: "name bus vendor model serial-short serial initialized" for each disk.
udevadm info --export-db | awk '
    /^N: / { name = substr($0, 4) }
    /^E: / { split(substr($0, 4), kv, "="); prop[kv[1]] = substr($0, 4 + length(kv[1]) + 1) }
    /^$/ {
        if (prop["SUBSYSTEM"] == "block" && prop["DEVTYPE"] == "disk")
            print name, "bus=" prop["ID_BUS"], "vendor=" prop["ID_VENDOR_ID"],
                "model=" prop["ID_MODEL_ID"], "short=" prop["ID_SERIAL_SHORT"],
                "serial=" prop["ID_SERIAL"], "usec=" prop["USEC_INITIALIZED"]
        name = ""; delete prop
    }' >/tmp/many.udev
grep ' bus=usb vendor=1d6b model=0104 ' /tmp/many.udev | sort >/tmp/many.udev.ours
cut -d' ' -f1 /tmp/many.udev.ours >/tmp/many.udev.names
cut -d' ' -f1 /tmp/many.sysfs | diff - /tmp/many.udev.names ||
    fail "udevd's USB disks of 1d6b:0104 are not the ones in sysfs"
while read -r disk generic serial lun; do
    grep -q "^$disk .* short=$serial serial=[^ ]*$serial-0:$lun usec=[0-9]" /tmp/many.udev.ours ||
        fail "udevd's record of $disk is not that of $serial LUN $lun: $(grep "^$disk " /tmp/many.udev)"
done </tmp/many.sysfs
[ "$(sed 's/.* serial=\([^ ]*\) .*/\1/' /tmp/many.udev.ours | sort -u | wc -l)" -eq 64 ] ||
    fail "the 64 USB disks do not have 64 ID_SERIALs of their own"
echo "udevd: 64 disks of 1d6b:0104, e.g. $(head -n 1 /tmp/many.udev.ours)"

# The disks that are not USB: two of scsi_debug with sg nodes, two of null_blk.
other_disks >/tmp/many.others
[ "$(grep -c '^sd[a-z]* sg[0-9]*$' /tmp/many.others)" -eq 2 ] ||
    fail "not two scsi_debug disks with sg nodes: $(cat /tmp/many.others)"
[ "$(grep -c '^nullb[0-9]* -$' /tmp/many.others)" -eq 2 ] ||
    fail "not two null_blk devices: $(cat /tmp/many.others)"
while read -r disk generic; do
    dir=$(readlink -f "/sys/block/$disk")
    while [ -n "$dir" ] && [ "$dir" != /sys ] && [ ! -e "$dir/idVendor" ]; do
        dir=${dir%/*}
    done
    [ -e "$dir/idVendor" ] && fail "$disk is under the USB device ${dir##*/}"
    record=$(grep "^$disk " /tmp/many.udev) || fail "udevd has no record of $disk"
    echo "$record" | grep -q ' bus=usb ' && fail "udevd takes $disk for a USB disk: $record"
    echo "$record" | grep -q ' usec=[0-9]' || fail "udevd did not initialize $disk: $record"
    echo "not USB: $record"
done </tmp/many.others

# Called again, it finds everything there and makes nothing.
add_many_disks >/tmp/many.again || fail "the second call failed: $(cat /tmp/many.again)"
cat /tmp/many.again
grep -q '^many disks: already there: 64 USB disks and 4 others$' /tmp/many.again ||
    fail "the second call did not find the disks there"
[ "$(ls -d /sys/kernel/config/usb_gadget/many_disks_* | wc -l)" -eq 8 ] ||
    fail "the gadgets are not eight after the second call"

# A wait that runs out names what is missing: gadget 8's interface let go by usb-storage
# takes its eight disks away while the gadget stays bound, so nothing brings them back.
interface=$(ls -d /sys/devices/platform/dummy_hcd.8/usb*/*-1/*-1:1.0 2>/dev/null)
[ -n "$interface" ] || fail "no USB interface of gadget 8 under dummy_hcd.8"
echo "${interface##*/}" >/sys/bus/usb/drivers/usb-storage/unbind ||
    fail "usb-storage did not let go of ${interface##*/}"
udevadm settle --timeout=30
[ "$(count_many_usb_disks)" -eq 56 ] ||
    fail "$(count_many_usb_disks) USB disks with gadget 8's interface let go, not 56"
MANY_DISKS_WAIT=2 add_many_disks >/tmp/many.short && fail "a wait for missing disks passed"
cat /tmp/many.short
expect_in_order /tmp/many.short \
    "many disks: gadget 8 (dummy_udc.8, serial MANYDISKS008) has no disk with an sg node for LUN 0 1 2 3 4 5 6 7" \
    "many disks: FAILED: not every disk came within 2 s" ||
    fail "the message of the wait that ran out is not the one expected"
[ "$(grep -c 'has no disk' /tmp/many.short)" -eq 1 ] || fail "more than gadget 8 reported missing"
# Once the interface is taken again, the next call waits for its disks and no more.
echo "${interface##*/}" >/sys/bus/usb/drivers/usb-storage/bind ||
    fail "usb-storage did not take ${interface##*/} again"
add_many_disks || fail "gadget 8's disks did not come back"

# The stick beside them: found as ours, not counted among the many.
start_stick
set -- $(stick_nodes)
[ -n "$1" ] || fail "the stick has no disk"
many_usb_disks | grep -q "^$1 " && fail "the stick's $1 is counted among the many disks"
other_disks | grep -q "^$1 " && fail "the stick's $1 is counted among the disks that are not USB"
[ "$(count_many_usb_disks)" -eq 64 ] && [ "$(count_other_disks)" -eq 4 ] ||
    fail "with the stick in, $(count_many_usb_disks) USB and $(count_other_disks) other disks"
echo "the stick on /dev/$1 and /dev/$2 is not among them"
stop_stick
echo "many disks: 64 USB disks with sg nodes, 4 that are not USB, the stick apart"

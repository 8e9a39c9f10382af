#!/bin/sh
# Our udev rule under the real kernel's udevd. In each code the stick's disk and sg node are
# tagged uaccess; in mask, protect and OTA code its disk and partition carry UDISKS_AUTO=0,
# in application code they do not. A foreign stick plugged in under a hub that reports an
# accepted vendor and product ID gets nothing: the hub here is dummy_hcd's root hub, whose
# idVendor and idProduct are covered with ours by bind mounts.
. /scenarios/common.sh

FOREIGN_ID=1234:5678
FOREIGN_LOG=/tmp/foreign.log
FOREIGN_PID=
stop_foreign() {
    if [ -n "$FOREIGN_PID" ]; then
        pid=$FOREIGN_PID
        FOREIGN_PID=
        end_gadget "$pid"
        udevadm settle --timeout=10
    fi
}

HUB_MOUNTS=
cleanup() {
    stop_foreign
    stop_stick
    for file in $HUB_MOUNTS; do
        umount "$file" || echo "could not unmount $file"
    done
    if [ -e /tmp/group.saved ]; then
        mv /tmp/group.saved /etc/group
    fi
}
trap cleanup EXIT

property() {  # NODE KEY: the value udev recorded for the node, or nothing
    udevadm info --query=property --name="$1" | sed -n "s/^$2=//p"
}

# What usb_id made of the node, for the transcript.
show_ids() {
    printf '%s:' "$1"
    for key in ID_VENDOR_ID ID_MODEL_ID ID_SERIAL_SHORT ID_USB_DRIVER UDISKS_AUTO; do
        printf ' %s=%s' "$key" "$(property "$1" "$key")"
    done
    printf ' TAGS=%s\n' "$(property "$1" TAGS)"
}

# Gives the disk one MBR partition (type 0x0c, from LBA 32 to the end of the 1 MiB medium)
# unless the medium has one already; udev needs no filesystem on it.
ensure_partition() {
    [ -e "/sys/block/$1/${1}1" ] && return 0
    {
        dd if=/dev/zero bs=446 count=1 2>/dev/null
        printf '\000\000\000\000\014\000\000\000\040\000\000\000\340\007\000\000'
        dd if=/dev/zero bs=48 count=1 2>/dev/null
        printf '\125\252'
    } >/tmp/mbr.bin
    dd if=/tmp/mbr.bin of="/dev/$1" bs=512 count=1 conv=fsync 2>/dev/null ||
        fail "could not write a partition table on /dev/$1"
    blockdev --rereadpt "/dev/$1" || fail "the kernel did not re-read /dev/$1's partitions"
    udevadm settle --timeout=10
    [ -e "/sys/block/$1/${1}1" ] || fail "/dev/${1}1 did not appear"
}

# CODE AUTO: the stick in that code; AUTO is "0" when the desktop must not mount it.
check_code() {
    code=$1
    want_auto=$2
    start_stick --code "$code"
    set -- $(stick_nodes)
    disk=$1
    generic=$2
    ensure_partition "$disk"
    partition=${disk}1
    for node in "$disk" "$partition" "$generic"; do
        show_ids "/dev/$node"
    done
    for node in "$disk" "$generic"; do
        has_uaccess_tag "/dev/$node" || fail "$code code: /dev/$node is not tagged uaccess"
    done
    has_uaccess_tag "/dev/$partition" && fail "$code code: /dev/$partition is tagged uaccess"
    for node in "$disk" "$partition"; do
        auto=$(property "/dev/$node" UDISKS_AUTO)
        if [ "$want_auto" = 0 ]; then
            [ "$auto" = 0 ] || fail "$code code: /dev/$node has UDISKS_AUTO '$auto', not 0"
        else
            [ "$auto" != 0 ] || fail "$code code: /dev/$node has UDISKS_AUTO=0"
        fi
    done
    stop_stick
    if [ "$want_auto" = 0 ]; then
        auto="UDISKS_AUTO=0"
    else
        auto="no UDISKS_AUTO=0"
    fi
    echo "$code code: uaccess on /dev/$disk and /dev/$generic, none on /dev/$partition;" \
        "$auto on /dev/$disk and /dev/$partition"
}

# A foreign stick under a hub that claims to be our stick.
echo 0a81 >/tmp/hub.idVendor
echo 5001 >/tmp/hub.idProduct
# The root hub of dummy_hcd.0, which dummy_udc.0 (where the stick plugs in) is wired to;
# the other controllers carry the many disks.
for hub in /sys/devices/platform/dummy_hcd.0/usb*; do
    [ -e "$hub/idVendor" ] || continue
    for attribute in idVendor idProduct; do
        mount -o bind "/tmp/hub.$attribute" "$hub/$attribute" ||
            fail "could not cover $hub/$attribute"
        HUB_MOUNTS="$hub/$attribute $HUB_MOUNTS"
    done
    echo "root hub ${hub##*/} now reports $(cat "$hub/idVendor"):$(cat "$hub/idProduct")"
done
[ -n "$HUB_MOUNTS" ] || fail "no root hub to cover"

parvo-usb-stick $STICK_AT_POWER_ON --usb-id "$FOREIGN_ID" >"$FOREIGN_LOG" 2>&1 &
FOREIGN_PID=$!
deadline=$(($(uptime_ms) + 20000))
until nodes=$(stick_nodes "${FOREIGN_ID%:*}"); do
    [ "$(uptime_ms)" -lt "$deadline" ] || {
        cat "$FOREIGN_LOG"
        fail "the kernel made no disk of the foreign stick"
    }
    sleep 0.1
done
udevadm settle --timeout=10
set -- $nodes
disk=$1
generic=$2
# Its own USB device, then the hub above it.
usb=$(readlink -f "/sys/block/$disk/device")
while [ ! -e "$usb/idVendor" ]; do usb=${usb%/*}; done
hub=${usb%/*}
echo "foreign stick $(cat "$usb/idVendor"):$(cat "$usb/idProduct") on /dev/$disk and" \
    "/dev/$generic, under ${hub##*/} reporting $(cat "$hub/idVendor"):$(cat "$hub/idProduct")"
[ "$(cat "$hub/idVendor"):$(cat "$hub/idProduct")" = 0a81:5001 ] ||
    fail "the hub above the foreign stick does not report our IDs"

# udevadm test runs every rule on the node and prints the outcome; udevd did the same at
# the stick's arrival. Each finding is reported before the scenario fails.
problems=
for syspath in "/sys/block/$disk" "/sys/class/scsi_generic/$generic"; do
    udevadm test --action=add "$syspath" >/tmp/udevadm-test.out 2>&1 ||
        { cat /tmp/udevadm-test.out; fail "udevadm test $syspath failed"; }
    grep -q '^DEVNAME=' /tmp/udevadm-test.out ||
        { cat /tmp/udevadm-test.out; fail "udevadm test $syspath printed no properties"; }
    if grep -E '^(CURRENT_)?TAGS=.*:uaccess:|^UDISKS_AUTO=' /tmp/udevadm-test.out; then
        echo "udevadm test gives the foreign $syspath the lines above"
        problems=yes
    fi
done
for node in "$disk" "$generic"; do
    show_ids "/dev/$node"
    if has_uaccess_tag "/dev/$node"; then
        echo "the foreign /dev/$node was tagged uaccess at its arrival"
        problems=yes
    fi
    if [ -n "$(property "/dev/$node" UDISKS_AUTO)" ]; then
        echo "the foreign /dev/$node got UDISKS_AUTO at its arrival"
        problems=yes
    fi
done
[ -z "$problems" ] || fail "the foreign stick under a hub with our IDs got what is ours"
stop_foreign
for file in $HUB_MOUNTS; do
    umount "$file" || fail "could not unmount $file"
done
HUB_MOUNTS=
echo "foreign stick under a hub with our IDs: no uaccess, no UDISKS_AUTO (udevadm test and" \
    "udevd at its arrival); root hub ${hub##*/} reports $(cat "$hub/idVendor"):$(cat "$hub/idProduct") again"

# Our stick in each code.
check_code application ""
check_code ota 0
check_code mask0210 0
check_code protect 0

# The rule also gives the stick's disk and sg node to the group parvo-station, mode 0660,
# for a line's operator who is not the seat's user. The guest's init made the group before
# udevd started, with `operator` in it; `visitor` is in no group of the stick's. A machine
# without the group only warns: udevadm test, run last as it may set the node's mode,
# parses the rules as udevd does at its start.
start_stick
set -- $(stick_nodes)
disk=$1
generic=$2

for node in "$disk" "$generic"; do
    set -- $(stat -c '%G %a' "/dev/$node")
    [ "$1" = parvo-station ] || fail "/dev/$node belongs to the group $1, not parvo-station"
    [ "$(( ($2 / 10) % 10 ))" = 6 ] || fail "/dev/$node has the mode $2: not read and write for its group"
done
su -s /bin/sh operator -c "id; parvo-sg-vendor-probe /dev/$generic" ||
    fail "operator, in the group parvo-station, could not send a command through /dev/$generic"
su -s /bin/sh visitor -c "parvo-sg-vendor-probe /dev/$generic" &&
    fail "visitor, in no group of the stick's, sent a command through /dev/$generic"
echo "with the group: /dev/$disk is $(stat -c '%U %G %a' "/dev/$disk"), /dev/$generic" \
    "$(stat -c '%U %G %a' "/dev/$generic"); operator (not the seat's user) reaches the stick," \
    "visitor does not"
cp /etc/group /tmp/group.saved
grep -v '^parvo-station:' /tmp/group.saved >/etc/group
udevadm test --action=add "/sys/class/scsi_generic/$generic" >/tmp/udevadm-test.out 2>&1
status=$?
mv /tmp/group.saved /etc/group
[ "$status" -eq 0 ] || { cat /tmp/udevadm-test.out; fail "udevadm test without the group failed"; }
grep -i "parvo-station" /tmp/udevadm-test.out | head -n 2
grep -qi "group 'parvo-station'" /tmp/udevadm-test.out ||
    fail "udevadm test said nothing of the missing group parvo-station"
grep -Eq '^(CURRENT_)?TAGS=.*:uaccess:' /tmp/udevadm-test.out ||
    fail "without the group the sg node is no longer tagged uaccess"
echo "without the group: udev warns, and the sg node is still tagged uaccess"
stop_stick

#!/bin/sh
# Volumes stacked on the stick, which the kernel does not show as mounts of its partition:
#  1. a loop device the user set up through udisks2 over the stick's disk (no root needed:
#     the seat's user owns the disk node), its partition mounted by the user beside the
#     desktop's mount of the stick's own partition. The press releases all of it through
#     udisks2 (both unmounts and the loop device's deletion) before any vendor command of
#     the update, and the update ends in PASS.
#  2. a btrfs volume on the stick's whole disk (16 MiB, the least mkfs.btrfs makes), which
#     the desktop mounts: the mount table shows it under an anonymous device number, not
#     the disk's, and only its mount source names the disk. The press unmounts it through
#     udisks2 before any vendor command of the update; PASS, and the file on it is intact.
#  3. a fresh stick with a device-mapper holder root made over its partition (a linear
#     table), which udisks2 cannot release: nothing is sent after the press, and the one
#     box names the holder, not "another program".
#  4. root's loop device over the partition, which the user may not delete (another
#     user's, and the policy asks for an administrator's password): the same refusal, the
#     box naming the loop device.
# loop, dm_mod and btrfs (with what they need) are loaded for this scenario, from the list
# the harness made of them, and unloaded after it.
. /scenarios/common.sh
DM_NAME=parvo-held
ROOT_LOOP=
BTRFS_IMAGE=/tmp/btrfs.img

# The kernel's name of a module file: 27-dm-mod.ko is dm_mod.
module_name() {
    basename "$1" .ko | sed 's/^[0-9]*-//' | tr - _
}

cleanup() {
    [ -n "$ROOT_LOOP" ] && losetup -d "$ROOT_LOOP" 2>/dev/null
    dmsetup remove "$DM_NAME" 2>/dev/null
    # Whatever loop device is still set up (part 1's, when it was not released).
    for backing in /sys/block/loop*/loop/backing_file; do
        [ -e "$backing" ] || continue
        dev=${backing#/sys/block/}
        dev=/dev/${dev%%/*}
        for mounted in $(awk -v d="$dev" 'index($1, d) == 1 { print $2 }' /proc/mounts); do
            umount "$mounted"
        done
        losetup -d "$dev"
    done
    stop_stick
    rm -f "$BTRFS_IMAGE"
    # Last loaded, first unloaded.
    for file in $(sed '1!G;h;$!d' /modules/on-demand); do
        rmmod "$(module_name "$file")" 2>/dev/null
    done
}
trap cleanup EXIT

[ -s /modules/on-demand ] || fail "the harness listed no modules to load on demand"
# A helper the CPU cannot use (crc32c-intel) may refuse to load; the three must not.
for file in $(cat /modules/on-demand); do
    grep -q "^$(module_name "$file") " /proc/modules || insmod "/modules/$file" ||
        echo "note: $file did not load"
done
for module in loop dm_mod btrfs; do
    grep -q "^$module " /proc/modules || fail "the kernel's $module module is not loaded"
done
echo "loaded: $(for file in $(cat /modules/on-demand); do module_name "$file"; done | tr '\n' ' ')"

# Prints seconds since boot once path $1 is gone (checked every 20 ms).
time_when_gone() {
    while [ -e "$1" ]; do
        sleep 0.02
    done
    cut -d' ' -f1 /proc/uptime
}

# Expects a refused update: one box naming one of the given names (not "another
# program"), and nothing sent after the press.
expect_refused_naming() {
    run_tool --until result --timeout 60
    [ "$TOOL_STATUS" -eq 0 ] || fail "the tool came to no result (status $TOOL_STATUS)"
    expect_in_order "$TOOL_OUT" \
        "EVENT: Update F/W enabled" \
        "PRESS: Update F/W" \
        "LOG: Updat FW.... FAIL !!" \
        "EVENT: picture FAIL" || fail "the refused update went elsewhere"
    [ "$(grep -c '^MESSAGE:' "$TOOL_OUT")" -eq 1 ] || fail "not exactly one box"
    box=$(grep '^MESSAGE:' "$TOOL_OUT")
    case $box in
    *"another program"*) fail "the box blames another program: $box" ;;
    esac
    named=
    for name in "$@"; do
        case $box in
        *"$name"*) named=$name ;;
        esac
    done
    [ -n "$named" ] || fail "the box names none of: $*"
    expect_no_leaked_handle
    pressed_at=$(tool_time_of "PRESS: Update F/W")
    [ -n "$(vendor_commands_between 0 "$pressed_at")" ] ||
        fail "the stick's log shows no vendor command at all (the checks send some)"
    late=$(vendor_commands_between "$pressed_at" 1000000)
    [ -z "$late" ] || fail "vendor commands after the press: $late"
    echo "refused: nothing sent after the press at $pressed_at s; $box"
}

echo "=== 1. the user's loop device over the stick's disk, its partition mounted"
mark_desktop_logs
start_stick --image "$MEDIUM"
check_node_access
volume=$(wait_for_mount 20) || fail "the desktop did not mount the stick's volume"
set -- $(stick_nodes)
disk=/dev/$1
loop=$(as_user udisksctl loop-setup -f "$disk" --no-user-interaction |
    sed -n 's/^Mapped file .* as \(\/dev\/loop[0-9]*\)\.$/\1/p')
[ -n "$loop" ] || fail "the user could not set up a loop device over $disk through udisks2"
tries=0
until [ -b "${loop}p1" ]; do
    tries=$((tries + 1))
    [ $tries -lt 100 ] || fail "the partition scan of $loop found no ${loop}p1"
    sleep 0.1
done
udevadm settle --timeout=10
# The desktop may have mounted it by itself; if not, the user does.
loop_volume=$(awk -v d="${loop}p1" '$1 == d { print $2; exit }' /proc/mounts)
if [ -z "$loop_volume" ]; then
    as_user udisksctl mount -b "${loop}p1" --no-user-interaction >/dev/null ||
        fail "the user could not mount ${loop}p1"
    loop_volume=$(awk -v d="${loop}p1" '$1 == d { print $2; exit }' /proc/mounts)
fi
[ -n "$loop_volume" ] || fail "${loop}p1 is not mounted"
expect_medium_file_intact "$loop_volume"
echo "$loop over $disk ($(cat "/sys/block/${loop#/dev/}/loop/backing_file")), ${loop}p1" \
    "mounted at $loop_volume, ${disk}1 at $volume"
time_when_gone "/sys/block/${loop#/dev/}/loop/backing_file" >/tmp/loop.gone &
watch=$!

run_tool --until current --timeout 40
[ "$TOOL_STATUS" -eq 0 ] || fail "the tool did not get through (status $TOOL_STATUS)"
expect_in_order "$TOOL_OUT" \
    "EVENT: Update F/W enabled" \
    "PRESS: Update F/W" \
    "LOG: Run Code at OTA Code" \
    "LOG: Updat FW.... PASS !!" \
    "AFTER: ef64State 3, applicationCode 1" || fail "the road went elsewhere"
grep -q '^MESSAGE:' "$TOOL_OUT" && fail "a box came up on the way"
expect_no_leaked_handle
pressed_at=$(tool_time_of "PRESS: Update F/W")
first_at=$(vendor_commands_between "$pressed_at" 1000000 | head -n 1 | awk '{ print $(NF - 1) }')
[ -n "$first_at" ] || fail "no vendor command after the press"
process_runs "$watch" && fail "$loop is still set up after the update"
loop_gone_at=$(cat /tmp/loop.gone)
mounts_gone_at=$(automount_time_of "^mounts: $loop_volume gone" "$pressed_at")
disk_gone_at=$(automount_time_of "^mounts: $volume gone" "$pressed_at")
echo "pressed at $pressed_at s; $loop_volume gone at ${mounts_gone_at:-never} s," \
    "$loop deleted at $loop_gone_at s, $volume gone at ${disk_gone_at:-never} s;" \
    "the update's first vendor command at $first_at s"
[ -n "$mounts_gone_at" ] && [ -n "$disk_gone_at" ] || fail "a mount was never unmounted"
for released_at in "$mounts_gone_at" "$loop_gone_at" "$disk_gone_at"; do
    earlier "$pressed_at" "$released_at" && earlier "$released_at" "$first_at" ||
        fail "not everything was released between the press and the first vendor command"
done
udisks_log_since_mark | grep -q "Unmounted ${loop}p1 on behalf of uid 1000" ||
    fail "udisksd did not unmount ${loop}p1 for the tool's user"
udisks_log_since_mark | grep -q "Deleted loop device $loop " ||
    fail "udisksd did not delete $loop"
volume=$(wait_for_mount 20) || fail "the volume was not mounted again in application code"
expect_medium_file_intact "$volume"
as_user udisksctl unmount -b "$(awk -v m="$volume" '$2 == m { print $1 }' /proc/mounts)" \
    --no-user-interaction
stop_stick

echo "=== 2. a btrfs volume on the stick's whole disk"
mkdir -p /tmp/btrfs-root
cp "$MEDIUM_FILE" /tmp/btrfs-root/
truncate -s 16M "$BTRFS_IMAGE"
mkfs.btrfs -q --mixed -L PARVO --rootdir /tmp/btrfs-root "$BTRFS_IMAGE" >/dev/null ||
    fail "mkfs.btrfs failed"
mark_desktop_logs
start_stick --disk-mib 16 --image "$BTRFS_IMAGE"
check_node_access
set -- $(stick_nodes)
disk=/dev/$1
tries=0
until volume=$(awk -v d="$disk" '$1 == d { print $2; exit }' /proc/mounts) && [ -n "$volume" ]; do
    tries=$((tries + 1))
    [ $tries -lt 200 ] || fail "the desktop did not mount the btrfs volume on $disk"
    sleep 0.1
done
number=$(awk -v m="$volume" '$5 == m { print $3; exit }' /proc/self/mountinfo)
echo "btrfs on $disk ($(cat "/sys/block/${disk#/dev/}/dev")) mounted at $volume, device $number in" \
    "the mount table"
[ "$number" != "$(cat "/sys/block/${disk#/dev/}/dev")" ] ||
    fail "the mount table shows the disk's own number: nothing stacked to find"
expect_medium_file_intact "$volume"

run_tool --until current --timeout 40
[ "$TOOL_STATUS" -eq 0 ] || fail "the tool did not get through (status $TOOL_STATUS)"
expect_in_order "$TOOL_OUT" \
    "EVENT: Update F/W enabled" \
    "PRESS: Update F/W" \
    "LOG: Run Code at OTA Code" \
    "LOG: Updat FW.... PASS !!" \
    "AFTER: ef64State 3, applicationCode 1" || fail "the road went elsewhere"
grep -q '^MESSAGE:' "$TOOL_OUT" && fail "a box came up on the way"
expect_no_leaked_handle
pressed_at=$(tool_time_of "PRESS: Update F/W")
first_at=$(vendor_commands_between "$pressed_at" 1000000 | head -n 1 | awk '{ print $(NF - 1) }')
gone_at=$(automount_time_of "^mounts: $volume gone" "$pressed_at")
echo "pressed at $pressed_at s, $volume gone at ${gone_at:-never} s, the update's first" \
    "vendor command at ${first_at:-never} s"
[ -n "$gone_at" ] && [ -n "$first_at" ] && earlier "$gone_at" "$first_at" ||
    fail "the btrfs volume was not unmounted before the update's first vendor command"
udisks_log_since_mark | grep -q "Unmounted $disk on behalf of uid 1000" ||
    fail "udisksd did not unmount $disk for the tool's user"
set -- $(stick_nodes)
tries=0
until volume=$(awk -v d="/dev/$1" '$1 == d { print $2; exit }' /proc/mounts) && [ -n "$volume" ]; do
    tries=$((tries + 1))
    [ $tries -lt 200 ] || fail "the btrfs volume was not mounted again in application code"
    sleep 0.1
done
expect_medium_file_intact "$volume"
as_user udisksctl unmount -b "/dev/$1" --no-user-interaction
stop_stick
rm -f "$BTRFS_IMAGE"

echo "=== 3. root's device-mapper holder over the stick's partition"
start_stick --image "$MEDIUM"
check_node_access
wait_for_mount 20 >/dev/null || fail "the desktop did not mount the stick's volume"
set -- $(stick_nodes)
partition=/dev/${1}1
# The device mapper takes the partition for itself: nothing may have it mounted.
as_user udisksctl unmount -b "$partition" --no-user-interaction ||
    fail "the user could not unmount $partition"
dmsetup create "$DM_NAME" --noudevsync \
    --table "0 $(cat "/sys/class/block/${partition#/dev/}/size") linear $partition 0" ||
    fail "dmsetup could not make $DM_NAME over $partition"
udevadm settle --timeout=10
holder=$(ls "/sys/class/block/${partition#/dev/}/holders")
[ -n "$holder" ] || fail "$partition shows no holder"
echo "$partition held by $holder ($DM_NAME)"
expect_refused_naming "$holder" "$DM_NAME"
[ "$(ls "/sys/class/block/${partition#/dev/}/holders")" = "$holder" ] ||
    fail "the holder $holder did not stay"
dmsetup remove "$DM_NAME" || fail "$DM_NAME could not be removed"

echo "=== 4. root's loop device over the stick's partition"
ROOT_LOOP=$(losetup -f) || fail "no free loop device"
losetup "$ROOT_LOOP" "$partition" || fail "root could not set up $ROOT_LOOP over $partition"
udevadm settle --timeout=10
echo "$ROOT_LOOP over $(cat "/sys/block/${ROOT_LOOP#/dev/}/loop/backing_file")"
# Should the desktop have mounted it, the box may name it by that mount point.
expect_refused_naming "${ROOT_LOOP#/dev/}" \
    $(awk -v d="$ROOT_LOOP" '$1 == d { print $2 }' /proc/mounts)
[ -e "/sys/block/${ROOT_LOOP#/dev/}/loop/backing_file" ] || fail "$ROOT_LOOP did not stay"
losetup -d "$ROOT_LOOP"
ROOT_LOOP=
echo "stacked_volumes: the user's loop device and mounts, and a btrfs volume, released," \
    "PASS; root's dm holder and loop device refused with nothing sent, each named in the box"

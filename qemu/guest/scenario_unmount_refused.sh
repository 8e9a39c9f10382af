#!/bin/sh
# A volume of the stick that root mounted, from a root shell rather than the desktop:
# udisks2 takes the user's unmount of it for one of another user's volumes, which the
# desktop's policy grants only for an administrator's password, and nobody can give one
# here. Update F/W then sends nothing at all to the stick after the press; the box names
# the mount point and the refusal; the volume stays mounted, its file intact.
. /scenarios/common.sh
ROOT_MOUNT=/mnt/parvo
cleanup() {
    umount "$ROOT_MOUNT" 2>/dev/null
    stop_stick
}
trap cleanup EXIT

start_stick --image "$MEDIUM"
check_node_access
volume=$(wait_for_mount 20) || fail "the desktop did not mount the stick's volume"
set -- $(stick_nodes)
partition=/dev/${1}1
# The desktop's mount goes, root's comes in its place.
as_user udisksctl unmount -b "$partition" --no-user-interaction ||
    fail "the user could not unmount the desktop's mount at $volume"
mkdir -p "$ROOT_MOUNT"
mount -t vfat "$partition" "$ROOT_MOUNT" || fail "root could not mount $partition"
[ "$(stick_mount)" = "$ROOT_MOUNT" ] || fail "$partition is not mounted at $ROOT_MOUNT alone"
echo "$partition mounted by root at $ROOT_MOUNT"

run_tool --until result --timeout 60
[ "$TOOL_STATUS" -eq 0 ] || fail "the tool came to no result (status $TOOL_STATUS)"
expect_in_order "$TOOL_OUT" \
    "EVENT: Update F/W enabled" \
    "PRESS: Update F/W" \
    "LOG: Open USB device failed." \
    "LOG: Updat FW.... FAIL !!" \
    "EVENT: picture FAIL" || fail "the refused update went elsewhere"
grep -q "^MESSAGE: The stick's volume at $ROOT_MOUNT is in use and could not be unmounted" \
    "$TOOL_OUT" || fail "no box names the volume at $ROOT_MOUNT"
grep '^MESSAGE:' "$TOOL_OUT" | grep -qi 'not authori[sz]ed' ||
    fail "the box does not say that the unmount was not authorised"
[ "$(grep -c '^MESSAGE:' "$TOOL_OUT")" -eq 1 ] || fail "more than one box"
expect_no_leaked_handle

pressed_at=$(tool_time_of "PRESS: Update F/W")
[ -n "$(vendor_commands_between 0 "$pressed_at")" ] ||
    fail "the stick's log shows no vendor command at all (the checks send some)"
late=$(vendor_commands_between "$pressed_at" 1000000)
[ -z "$late" ] || fail "vendor commands after the press: $late"
echo "no vendor command after the press at $pressed_at s"

[ "$(stick_mount)" = "$ROOT_MOUNT" ] || fail "root's mount at $ROOT_MOUNT did not stay"
expect_medium_file_intact "$ROOT_MOUNT"
echo "unmount_refused: nothing sent, the box names $ROOT_MOUNT and the refusal, the file intact"

#!/bin/sh
# A volume the desktop mounted and a program keeps a file open on: Update F/W cannot
# unmount it, so nothing at all is sent to the stick after the press; the box names the
# volume's mount point, the volume stays mounted and the file is intact.
. /scenarios/common.sh
HOLDER=
cleanup() {
    [ -n "$HOLDER" ] && kill "$HOLDER" 2>/dev/null
    stop_stick
}
trap cleanup EXIT

start_stick --image "$MEDIUM"
check_node_access
volume=$(wait_for_mount 20) || fail "the desktop did not mount the stick's volume"
echo "automounted at $volume"
# The holder execs into the holding command, so that its pid is the one holding the file.
su -s /bin/sh "$TOOL_USER" -c "exec sleep 600 <'$volume/PARVO.TXT'" &
HOLDER=$!
sleep 0.5
[ "$(readlink "/proc/$HOLDER/fd/0")" = "$volume/PARVO.TXT" ] ||
    fail "the holder does not hold $volume/PARVO.TXT"
echo "PARVO.TXT held open by pid $HOLDER"

run_tool --until result --timeout 60
[ "$TOOL_STATUS" -eq 0 ] || fail "the tool came to no result (status $TOOL_STATUS)"
expect_in_order "$TOOL_OUT" \
    "EVENT: Update F/W enabled" \
    "PRESS: Update F/W" \
    "LOG: Open USB device failed." \
    "LOG: Updat FW.... FAIL !!" \
    "EVENT: picture FAIL" || fail "the refused update went elsewhere"
grep -q "^MESSAGE: The stick's volume at $volume is in use and could not be unmounted" \
    "$TOOL_OUT" || fail "no box names the volume at $volume"
[ "$(grep -c '^MESSAGE:' "$TOOL_OUT")" -eq 1 ] || fail "more than one box"
expect_no_leaked_handle

pressed_at=$(tool_time_of "PRESS: Update F/W")
[ -n "$(vendor_commands_between 0 "$pressed_at")" ] ||
    fail "the stick's log shows no vendor command at all (the checks send some)"
late=$(vendor_commands_between "$pressed_at" 1000000)
[ -z "$late" ] || fail "vendor commands after the press: $late"
echo "no vendor command after the press at $pressed_at s"

[ "$(stick_mount)" = "$volume" ] || fail "the volume did not stay mounted at $volume"
expect_medium_file_intact "$volume"
kill "$HOLDER"
wait "$HOLDER" 2>/dev/null
HOLDER=
as_user udisksctl unmount -b "$(awk -v m="$volume" '$2 == m { print $1 }' /proc/mounts)" \
    --no-user-interaction || fail "the volume could not be unmounted once let go"
echo "volume_in_use: nothing sent, the box names $volume, the file intact"

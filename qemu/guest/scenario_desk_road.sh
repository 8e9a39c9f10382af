#!/bin/sh
# The road on a desktop: the stick carries a FAT volume, the desktop mounts it as soon as
# it is plugged in, and the checks run while it stays mounted. The one press unmounts it
# through udisks2 before any vendor command of the update; the restart into OTA code is
# not mounted; after PASS the stick is back in application code, mounted again, with the
# file on it unchanged.
. /scenarios/common.sh
trap stop_stick EXIT

start_stick --image "$MEDIUM"
check_node_access
volume=$(wait_for_mount 20) || fail "the desktop did not mount the stick's volume"
mounted_at=$(wait_for_automount_report "^mounts: $volume appeared" 0 5) ||
    fail "the automounter did not see $volume appear"
echo "automounted at $volume ($mounted_at s)"
expect_medium_file_intact "$volume"

run_tool --until current --timeout 150
[ "$TOOL_STATUS" -eq 0 ] || fail "the tool did not get through (status $TOOL_STATUS)"
expect_in_order "$TOOL_OUT" \
    "LOG: Run Code at Application Code" \
    "LOG: USB device found!" \
    "EVENT: Update F/W enabled" \
    "PRESS: Update F/W" \
    "LOG: Run Code at Application " \
    "LOG: ISP_CMD_EXECUTE" \
    "LOG: Run Code at OTA Code" \
    "EVENT: posted Update F/W dispatched" \
    "LOG: PASS." \
    "LOG: Updat FW.... PASS !!" \
    "EVENT: picture PASS" \
    "LOG: Run Code at Application Code" \
    "AFTER: ef64State 3, applicationCode 1" || fail "the road went elsewhere"
grep -q "SendSCSICommand FAIL" "$TOOL_OUT" && fail "a vendor command failed on the way"
grep -q '^MESSAGE:' "$TOOL_OUT" && fail "a box came up on the way"
[ "$(grep -c '^PRESS:' "$TOOL_OUT")" -eq 1 ] || fail "Update F/W was pressed more than once"
expect_no_leaked_handle

# The checks ran while the volume was mounted: it came before the tool started and went
# only after the press.
enabled_at=$(tool_time_of "EVENT: Update F/W enabled")
pressed_at=$(tool_time_of "PRESS: Update F/W")
gone_at=$(automount_time_of "^mounts: $volume gone")
echo "enabled at $enabled_at s, pressed at $pressed_at s, volume gone at ${gone_at:-never} s"
[ -n "$gone_at" ] || fail "the volume was never unmounted"
earlier "$mounted_at" "$enabled_at" && earlier "$pressed_at" "$gone_at" ||
    fail "the volume was not mounted from before the checks until the press"
grep -q "Unmounted /dev/sd[a-z]*1 on behalf of uid 1000" "$UDISKS_LOG" ||
    fail "udisksd did not unmount the volume for the tool's user"
# Nothing of the update reached the stick while its volume was mounted.
early=$(vendor_commands_between "$pressed_at" "$gone_at")
[ -z "$early" ] || fail "vendor commands before the unmount: $early"
[ -n "$(vendor_commands_between "$gone_at" 1000000)" ] || fail "no vendor command after the unmount"

# The restart into OTA code is not mounted: udisks2 hints it off and nothing mounts it.
ota_at=$(sed -n 's/.*plugged in as 0a81:5001 serial 00000000EF32.* at \([0-9.]*\) s$/\1/p' \
    "$STICK_LOG" | head -n 1)
back_at=$(sed -n 's/.*plugged in as 0a81:5001 serial PARVO.* at \([0-9.]*\) s$/\1/p' \
    "$STICK_LOG" | tail -n 1)
[ -n "$ota_at" ] && [ -n "$back_at" ] || fail "the stick did not go to OTA code and back"
echo "OTA code from $ota_at s, application code from $back_at s"
skipped_at=$(automount_time_of "^automount: skipped /dev/sd[a-z]*1 .HintAuto false." "$ota_at")
[ -n "$skipped_at" ] && earlier "$skipped_at" "$back_at" ||
    fail "the automounter saw no OTA volume hinted off"

# Back in application code the desktop mounts it again, with the file unchanged.
volume=$(wait_for_mount 20) || fail "the volume was not mounted again in application code"
again_at=$(wait_for_automount_report "^mounts: .* appeared" "$gone_at" 5) ||
    fail "the automounter did not see the volume appear again"
earlier "$back_at" "$again_at" ||
    fail "a volume was mounted while the stick ran OTA code (at $again_at s)"
[ -n "$(automount_time_of "^automount: mounted /dev/sd[a-z]*1 at $volume " "$back_at")" ] ||
    fail "the automounter did not mount $volume in application code"
echo "mounted again at $volume ($again_at s)"
expect_medium_file_intact "$volume"
as_user udisksctl unmount -b "$(awk -v m="$volume" '$2 == m { print $1 }' /proc/mounts)" \
    --no-user-interaction
echo "desk_road: checked while mounted, unmounted by the press, PASS, mounted again intact"

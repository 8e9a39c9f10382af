# The road on a desktop, for scenario_desk_road.sh (our stand-in automounts) and
# scenario_desk_road_udiskie.sh (Debian's udiskie does); sourced after common.sh, not run.
# The stick carries a FAT volume, the desktop mounts it as soon as it is plugged in, and
# the checks run while it stays mounted. The one press unmounts it through udisks2 before
# any vendor command of the update; after PASS the stick is back in application code,
# mounted again, with the file on it unchanged.
#
# OTA code, which udisks2 hints not to mount: the stand-in leaves it alone, and nothing is
# mounted until application code is back. udiskie does not read the hint and may mount it;
# the claim after the restart must then unmount it again before the update goes on.
#
# DESK names the automounter: stand-in or udiskie.

mark_desktop_logs
start_stick --image "$MEDIUM"
check_node_access
volume=$(wait_for_mount 20) || fail "the desktop did not mount the stick's volume"
mounted_at=$(wait_for_automount_report "^mounts: $volume appeared" "$MARKED_AT" 5) ||
    fail "the mount table watch did not see $volume appear"
echo "automounted at $volume ($mounted_at s)"
expect_medium_file_intact "$volume"

# The road takes under 15 s: a FAIL, after which the tool waits in vain for current
# firmware, ends well within the scenario's limit.
run_tool --until current --timeout 40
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
gone_at=$(automount_time_of "^mounts: $volume gone" "$mounted_at")
echo "enabled at $enabled_at s, pressed at $pressed_at s, volume gone at ${gone_at:-never} s"
[ -n "$gone_at" ] || fail "the volume was never unmounted"
earlier "$mounted_at" "$enabled_at" && earlier "$pressed_at" "$gone_at" ||
    fail "the volume was not mounted from before the checks until the press"
udisks_log_since_mark | grep -q "Unmounted /dev/sd[a-z]*1 on behalf of uid 1000" ||
    fail "udisksd did not unmount the volume for the tool's user"
# Nothing of the update reached the stick while its volume was mounted.
early=$(vendor_commands_between "$pressed_at" "$gone_at")
[ -z "$early" ] || fail "vendor commands before the unmount: $early"
[ -n "$(vendor_commands_between "$gone_at" 1000000)" ] || fail "no vendor command after the unmount"

ota_at=$(sed -n 's/.*plugged in as 0a81:5001 serial 00000000EF32.* at \([0-9.]*\) s$/\1/p' \
    "$STICK_LOG" | head -n 1)
back_at=$(sed -n 's/.*plugged in as 0a81:5001 serial PARVO.* at \([0-9.]*\) s$/\1/p' \
    "$STICK_LOG" | tail -n 1)
[ -n "$ota_at" ] && [ -n "$back_at" ] || fail "the stick did not go to OTA code and back"
echo "OTA code from $ota_at s, application code from $back_at s"
# The first vendor command after the posted Update F/W, which claims the stick in OTA code.
dispatched_at=$(tool_time_of "EVENT: posted Update F/W dispatched")
writing_at=$(vendor_commands_between "$dispatched_at" 1000000 | head -n 1 |
    awk '{ print $(NF - 1) }')
[ -n "$writing_at" ] || fail "no vendor command after the posted Update F/W"
ota_mounted_at=$(automount_time_of "^mounts: .* appeared" "$ota_at")
if [ -n "$ota_mounted_at" ] && earlier "$ota_mounted_at" "$back_at"; then
    [ "$DESK" = udiskie ] ||
        fail "a volume was mounted while the stick ran OTA code (at $ota_mounted_at s)"
    # udiskie mounted OTA code's volume: the claim must have unmounted it, for the tool's
    # user, before anything of the update was sent.
    ota_gone_at=$(automount_time_of "^mounts: .* gone" "$ota_mounted_at")
    [ -n "$ota_gone_at" ] && earlier "$ota_gone_at" "$writing_at" ||
        fail "OTA code's volume, mounted at $ota_mounted_at s, was still mounted at the" \
            "first vendor command of the update ($writing_at s)"
    [ "$(udisks_log_since_mark | grep -c "Unmounted /dev/sd[a-z]*1 on behalf of uid 1000")" \
        -ge 2 ] ||
        fail "udisksd did not unmount OTA code's volume for the tool's user"
    echo "udiskie mounted OTA code's volume at $ota_mounted_at s; the claim unmounted it" \
        "at $ota_gone_at s, before the update's first vendor command at $writing_at s"
elif [ "$DESK" = udiskie ]; then
    echo "udiskie did not mount OTA code's volume before the claim (first vendor command" \
        "of the update at $writing_at s)"
else
    # udisks2 hints OTA code off and the stand-in says so.
    skipped_at=$(automount_time_of "^automount: skipped /dev/sd[a-z]*1 .HintAuto false." \
        "$ota_at")
    [ -n "$skipped_at" ] && earlier "$skipped_at" "$back_at" ||
        fail "the automounter saw no OTA volume hinted off"
fi

# Back in application code the desktop mounts it again, with the file unchanged.
volume=$(wait_for_mount 20) || fail "the volume was not mounted again in application code"
again_at=$(wait_for_automount_report "^mounts: .* appeared" "$back_at" 5) ||
    fail "the mount table watch did not see the volume appear again"
if [ "$DESK" = udiskie ]; then
    # It says so once udisks2 has answered, which can be a second after the mount table
    # shows the mount.
    tries=0
    until awk -v after="$back_at" -v want="mounted .*/sd[a-z]*1 on $volume\$" \
        '$1 > after + 0 && $0 ~ want { found = 1 } END { exit !found }' "$UDISKIE_LOG"; do
        tries=$((tries + 1))
        [ $tries -lt 100 ] || fail "udiskie did not say it mounted $volume in application code"
        sleep 0.1
    done
    grep -q 'udiskie ended' "$UDISKIE_LOG" && fail "udiskie ended on the way"
else
    [ -n "$(automount_time_of "^automount: mounted /dev/sd[a-z]*1 at $volume " "$back_at")" ] ||
        fail "the automounter did not mount $volume in application code"
fi
echo "mounted again at $volume ($again_at s)"
expect_medium_file_intact "$volume"
as_user udisksctl unmount -b "$(awk -v m="$volume" '$2 == m { print $1 }' /proc/mounts)" \
    --no-user-interaction

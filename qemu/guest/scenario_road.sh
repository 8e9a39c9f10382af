#!/bin/sh
# One typical update through the real kernel: the stick in application code is found
# through udev, the checks run, Update F/W is pressed once, ISP_CMD_EXECUTE makes it come
# back in OTA code, the hot-plug event and the timer carry the update on to PASS, and
# the stick returns in application code with the new firmware reported as current.
. /scenarios/common.sh
trap stop_stick EXIT

start_stick
check_node_access
# The user's update history holds this road's run alone.
HISTORY=$(as_user 'printf %s "${XDG_STATE_HOME:-$HOME/.local/state}/parvo-update/history.sqlite3"')
rm -f "$HISTORY" "$HISTORY-wal" "$HISTORY-shm"
run_tool --until current --timeout 120
[ "$TOOL_STATUS" -eq 0 ] || fail "the tool did not get through (status $TOOL_STATUS)"

expect_in_order "$TOOL_OUT" \
    "LOG: Run Code at Application Code" \
    "LOG: USB device found!" \
    "PRESS: Update F/W" \
    "LOG: Run Code at Application " \
    "LOG: EF64_Old" \
    "LOG: ISP_CMD_EXECUTE" \
    "LOG: Run Code at OTA Code" \
    "EVENT: posted Update F/W dispatched" \
    "LOG: Run Code at OTA " \
    "LOG: PASS." \
    "LOG: Updat FW.... PASS !!" \
    "EVENT: picture PASS" \
    "LOG: Run Code at Application Code" \
    "AFTER: ef64State 3, applicationCode 1" || fail "the road went elsewhere"
grep -q "SendSCSICommand FAIL" "$TOOL_OUT" && fail "a vendor command failed on the way"
# Each re-enumeration is met before udevd has granted the new nodes: that is no refusal.
grep -q "Access to the stick was refused" "$TOOL_OUT" &&
    fail "a fresh stick was reported as refused for lack of permission"
[ "$(grep -c '^PRESS:' "$TOOL_OUT")" -eq 1 ] || fail "Update F/W was pressed more than once"
expect_no_leaked_handle
# Two real re-enumerations: into OTA code and back into application code.
[ "$(grep -c 'plugged in as 0a81:5001 serial 00000000EF32' "$STICK_LOG")" -ge 1 ] ||
    fail "the stick never showed up in OTA code"
# One record of the whole road, the hand-over and the update after the restart as one run,
# with the versions the stick had and has.
as_user "parvo-station --history --json --database $HISTORY" >/tmp/road.history ||
    fail "the update history cannot be read"
cat /tmp/road.history
[ "$(wc -l </tmp/road.history)" -eq 1 ] || fail "the road left other than one history record"
for field in '"program":"parvo-headless"' '"result":"PASS"' '"codeAtStart":"application"' \
    '"ef64Before":"100.1.0.0"' '"ef64After":"100.2.0.0"' '"ef32Before":"100.1.0.0"' \
    '"fileName":"firmware.binx"' '"fileSize":66048'; do
    grep -qF "$field" /tmp/road.history || fail "the history record lacks $field"
done
echo "road: PASS and back in application code with the new firmware current, one history record"

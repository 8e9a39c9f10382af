#!/bin/sh
# The stick answers the EF64 main checksum with CHECK CONDITION: each attempt reaches the
# tool as a failed one with status 0x2, and the update ends in FAIL.
. /scenarios/common.sh
trap stop_stick EXIT

start_stick --check-condition-on 0x58
check_node_access
run_tool --until result --timeout 120
[ "$TOOL_STATUS" -eq 0 ] || fail "the tool did not get through (status $TOOL_STATUS)"

expect_in_order "$TOOL_OUT" \
    "LOG: Run Code at OTA " \
    "LOG: SendSCSICommand FAIL : >0x2<" \
    "LOG: SendSCSICommand FAIL : >0x2<" \
    "LOG: SendSCSICommand FAIL : >0x2<" \
    "LOG: FAIL." \
    "LOG: Updat FW.... FAIL !!" || fail "the CHECK CONDITION did not end the update in FAIL"
[ "$(grep -c 'SendSCSICommand FAIL' "$TOOL_OUT")" -eq 3 ] ||
    fail "other commands than the checksum failed"
expect_no_leaked_handle
echo "three attempts with status 0x2, then FAIL"

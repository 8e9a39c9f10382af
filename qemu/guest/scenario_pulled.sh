#!/bin/sh
# The stick pulled while its EF64 main memory is being programmed: the update ends in
# FAIL within seconds, with no hang and no handle left open, and the stick is found
# again when it comes back.
. /scenarios/common.sh
trap stop_stick EXIT

start_stick --pull-on 0x5a --pull-for 3
check_node_access
run_tool --until found-again --timeout 120
[ "$TOOL_STATUS" -eq 0 ] || fail "the tool did not get through (status $TOOL_STATUS)"

expect_in_order "$TOOL_OUT" \
    "LOG: Run Code at OTA " \
    "LOG: Updat FW.... FAIL !!" \
    "EVENT: picture FAIL" || fail "the pulled stick did not end in FAIL"
grep -q '^RESULT: FAIL' "$TOOL_OUT" || fail "no FAIL result"
expect_no_leaked_handle
grep -q '^AFTER: found again' "$TOOL_OUT" || fail "the stick was not found again"

pulled=$(sed -n 's/.*pulled out .* at \([0-9.]*\) s$/\1/p' "$STICK_LOG" | head -n 1)
failed=$(sed -n 's/^RESULT: FAIL at \([0-9.]*\) s$/\1/p' "$TOOL_OUT")
[ -n "$pulled" ] && [ -n "$failed" ] || fail "no times for the pull and the FAIL"
elapsed=$(awk -v a="$pulled" -v b="$failed" 'BEGIN { printf "%.1f", b - a }')
echo "FAIL $elapsed s after the pull"
awk -v e="$elapsed" 'BEGIN { exit !(e >= 0 && e < 10) }' ||
    fail "FAIL came $elapsed s after the pull, not within seconds"

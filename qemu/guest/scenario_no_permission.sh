#!/bin/sh
# Our udev rule absent: the stick's nodes stay root's, and the tool, already running when
# the stick is plugged in, says so in a box at its arrival, once, with no press. The rule
# is put back afterwards for the scenarios that follow.
. /scenarios/common.sh
RULE=/etc/udev/rules.d/70-parvo-stick.rules
TOOL_PID=
restore() {
    [ -n "$TOOL_PID" ] && kill "$TOOL_PID" 2>/dev/null
    stop_stick
    if [ -e /tmp/70-parvo-stick.rules ]; then
        mv /tmp/70-parvo-stick.rules "$RULE"
        udevadm control --reload
    fi
}
trap restore EXIT

[ -e "$RULE" ] || fail "our rule is not installed in the guest"
mv "$RULE" /tmp/70-parvo-stick.rules
udevadm control --reload

# The tool runs before the stick arrives; exec keeps its pid the one we started.
su -s /bin/sh "$TOOL_USER" -c "exec parvo-headless --file $FIRMWARE --timeout 60" \
    >"$TOOL_OUT" 2>&1 &
TOOL_PID=$!
tries=0
until grep -q '^EVENT: supervision timer started' "$TOOL_OUT"; do
    tries=$((tries + 1))
    [ $tries -lt 100 ] || fail "the tool did not start"
    sleep 0.1
done

start_stick
set -- $(stick_nodes)
for node in "/dev/$1" "/dev/$2"; do
    has_uaccess_tag "$node" && fail "$node is tagged uaccess although our rule is absent"
done
echo "/dev/$1 and /dev/$2 untagged, owned by $(stat -c %U "/dev/$2")"

tries=0
until grep -q '^MESSAGE:' "$TOOL_OUT"; do
    tries=$((tries + 1))
    [ $tries -lt 200 ] || { cat "$TOOL_OUT"; fail "no box within 20 s of the arrival"; }
    sleep 0.1
done
# Some more detections run while the stick stays: the box must not come again.
sleep 3
kill "$TOOL_PID"
wait "$TOOL_PID" 2>/dev/null
TOOL_PID=
cat "$TOOL_OUT"
expect_in_order "$TOOL_OUT" \
    "LOG: Open N-TORVA USB device failed." \
    "MESSAGE: Access to the stick was refused: install the tool's udev rule (70-parvo-stick.rules), then unplug the stick and plug it in again." ||
    fail "the refusal was not told at the arrival"
[ "$(grep -c '^MESSAGE:' "$TOOL_OUT")" -eq 1 ] || fail "the box came more than once"
grep -q '^EVENT: Update F/W hint: Access to the stick was refused' "$TOOL_OUT" ||
    fail "the disabled button does not say why"
grep -q '^PRESS:' "$TOOL_OUT" && fail "Update F/W was pressed"
grep -q '^EVENT: Update F/W enabled' "$TOOL_OUT" && fail "Update F/W was enabled"
echo "no_permission: the box at arrival, once, with no press"

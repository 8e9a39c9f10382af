#!/bin/sh
# The vendor command as an ordinary user: the kernel refuses it on the block node and lets
# it through on the SCSI generic node, which is why the transport uses the latter.
. /scenarios/common.sh
trap stop_stick EXIT

start_stick
set -- $(stick_nodes)
block=/dev/$1
generic=/dev/$2
# Both nodes in the user's hands, so that only the command filter can refuse.
chown "$TOOL_USER" "$block" "$generic"
chmod 0600 "$block" "$generic"

as_user parvo-sg-vendor-probe "$block"
status=$?
[ $status -eq 2 ] || fail "SG_IO on $block as $TOOL_USER was not refused with EPERM ($status)"
as_user parvo-sg-vendor-probe "$generic"
status=$?
[ $status -eq 0 ] || fail "SG_IO on $generic as $TOOL_USER did not complete ($status)"
echo "block node refused, generic node served"

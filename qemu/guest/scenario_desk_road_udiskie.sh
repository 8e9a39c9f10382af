#!/bin/sh
# The road on a desktop whose automounter is Debian's udiskie, run as the user and
# headless (desk_road.sh): it mounts whatever filesystem appears, OTA code's too, so the
# claim after the restart may have to unmount it again. The stand-in gets its mounting
# back at the end.
. /scenarios/common.sh
# The stand-in first: the scenarios after this one need it, and a scenario stopped at its
# limit gets only ten seconds for its clean-up.
cleanup() {
    use_stand_in
    stop_stick
}
trap cleanup EXIT
use_udiskie
DESK=udiskie
. /scenarios/desk_road.sh
echo "desk_road_udiskie: checked while mounted by udiskie, unmounted by the press, PASS," \
    "mounted again intact"

#!/bin/sh
# The road on a desktop whose automounter is our stand-in (desk_road.sh): checked while
# mounted, unmounted by the press, OTA code left alone, PASS, mounted again intact.
. /scenarios/common.sh
trap stop_stick EXIT
DESK=stand-in
. /scenarios/desk_road.sh
echo "desk_road: checked while mounted, unmounted by the press, PASS, mounted again intact"

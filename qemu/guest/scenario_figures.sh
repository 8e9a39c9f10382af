#!/bin/sh
# The tool's figures on this real kernel, among many disks: detection against libudev's
# bare enumeration, hot-plug latency beyond udevd, one 64 KiB vendor data phase against
# sg_raw, and the road from the press to PASS in its parts. parvo-kernel-figures plugs the
# stick in and out itself (a child of it keeps root) and measures the tool as the user.
# Every figure must have been produced and be sane; whether it meets its target is the
# benchmark's printed comparison, not this scenario's verdict.
. /scenarios/common.sh
. /scenarios/many_disks.sh

add_many_disks || fail "the many disks are not all there"
FIGURES=/tmp/figures.out
parvo-kernel-figures --firmware "$FIRMWARE" --user "$TOOL_USER" --stick-log "$STICK_LOG" \
    --runs 21 >"$FIGURES" 2>&1
status=$?
cat "$FIGURES"
[ "$status" -eq 0 ] || fail "the benchmark did not measure every figure (status $status)"

# Each figure once, a finite number, positive (the ratios and shares too), and the road's
# parts within the whole.
awk '
    $1 == "FIGURE" {
        if ($2 in value) { print "twice: " $2; bad = 1 }
        # What is left of the road may come out at about nothing, either side of zero.
        if ($2 == "road_blocked" ? $3 !~ /^-?[0-9]+(\.[0-9]+)?$/ : \
            ($3 !~ /^[0-9]+(\.[0-9]+)?$/ || $3 + 0 <= 0)) { print "not a positive number: " $0; bad = 1 }
        value[$2] = $3 + 0
    }
    END {
        n = split("disks usb_disks detection bare_enumeration enumeration_cold detection_ratio hotplug_udevd " \
                  "hotplug_tool hotplug_from_usb_device data_phase_tool data_phase_sg_raw " \
                  "sg_raw_process throughput_ratio road_whole road_timer road_restart " \
                  "road_answering road_tool road_tool_share road_closing", names, " ")
        for (i = 1; i <= n; i++) if (!(names[i] in value)) { print "missing: " names[i]; bad = 1 }
        if (value["usb_disks"] < 65) { print "fewer than 65 disks on usb-storage"; bad = 1 }
        if (value["disks"] <= value["usb_disks"]) { print "no disk that is not USB"; bad = 1 }
        if (value["detection_ratio"] > 100 || value["throughput_ratio"] > 100) {
            print "a ratio beyond reason"; bad = 1
        }
        if (value["hotplug_from_usb_device"] < value["hotplug_tool"]) {
            print "hot-plug: the tool took longer than the whole plug"; bad = 1
        }
        split("road_timer road_restart road_answering road_tool road_blocked", parts, " ")
        for (i in parts) if (value[parts[i]] > value["road_whole"] || -value[parts[i]] > value["road_whole"]) {
            print "road: " parts[i] " beyond the whole"; bad = 1
        }
        if (value["road_tool_share"] >= 100) { print "road: the tool share beyond the whole"; bad = 1 }
        exit bad
    }' "$FIGURES" || fail "a figure is missing or not sane"
[ "$(grep -c '^TARGET ' "$FIGURES")" -eq 4 ] || fail "not every figure was compared with its target"
echo "figures: every figure measured and sane"

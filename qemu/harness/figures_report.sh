#!/usr/bin/env bash
# The figures the last boot measured, set beside this machine's own speed: the guest's
# FIGURE, TARGET and PROFILE lines, then the same sysfs reads timed here, and what the
# guest's detection and hot-plug figures come to at this machine's speed. Fails as the
# figures scenario's result does (a result of another boot is never taken).
#
#   figures_report.sh WORK_DIR FIGURES_PROGRAM
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=${1:?usage: figures_report.sh WORK_DIR FIGURES_PROGRAM}
program=${2:?usage: figures_report.sh WORK_DIR FIGURES_PROGRAM}

status=0
"$here/scenario_result.sh" "$work" figures >"$work/figures.result" || status=$?
if ((status != 0)); then
    cat "$work/figures.result"
    exit "$status"
fi
lines=$(sed -n 's/^\[figures\] \(FIGURE\|TARGET\|PROFILE\|CALIBRATION\|FIGURES:\)/\1/p' \
    "$work/figures.result")
echo "== Figures from the real kernel (Debian's kernel under QEMU, TCG) =="
grep -v '^PROFILE' <<<"$lines"
# The close's share of the road: after a restart a close waits for the departed disk's
# teardown, which would hold up the result the operator waits for.
awk '$1 == "FIGURE" { figure[$2] = $3 }
    END { if (("road_whole" in figure) && ("road_closing" in figure))
              printf "the road: press to PASS %.0f ms, of which closing the stick %.1f ms (%.1f %%)\n",
                  figure["road_whole"], figure["road_closing"],
                  100 * figure["road_closing"] / figure["road_whole"] }' <<<"$lines"
echo "== Profile =="
grep '^PROFILE' <<<"$lines" || true

# The station's figures (four sticks at once against one, its CPU against its wall time),
# when its scenario passed in this boot; they are ratios, which need no scaling.
if "$here/scenario_result.sh" "$work" station >"$work/station.result" 2>&1; then
    echo "== The station (parvo-station) =="
    sed -n 's/^\[station\] \(station: \(four sticks [0-9]\|CPU \)\)/\1/p' "$work/station.result"
fi

# The emulator slows the kernel's work (system calls, sysfs) by a factor of its own; the
# same reads timed here give it, and the figures made of such work scaled by it.
host=$("$program" --calibrate)
echo "== This machine (no emulator) =="
echo "$host"
awk -v guest="$lines" -v host="$host" 'BEGIN {
    n = split(guest, g, "\n")
    for (i = 1; i <= n; i++) {
        split(g[i], f, " ")
        if (f[1] == "CALIBRATION") guestCal[f[2]] = f[3]
        if (f[1] == "FIGURE") figure[f[2]] = f[3]
    }
    n = split(host, h, "\n")
    for (i = 1; i <= n; i++) { split(h[i], f, " "); if (f[1] == "CALIBRATION") hostCal[f[2]] = f[3] }
    if (!(hostCal["sysfs_read"] > 0) || !(guestCal["sysfs_read"] > 0)) {
        print "no calibration to scale by"; exit 1
    }
    factor = guestCal["sysfs_read"] / hostCal["sysfs_read"]
    printf "the emulator slows a sysfs read %.1fx, a readlink %.1fx, arithmetic %.1fx\n", factor,
        guestCal["readlink"] / hostCal["readlink"], guestCal["compute"] / hostCal["compute"]
    printf "at this machine'\''s speed (estimate): detection %.2f ms (target under 5 ms), " \
        "a first listing %.2f ms, the tool'\''s share of a hot-plug %.2f ms (target under 20 ms)\n",
        figure["detection"] / factor, figure["enumeration_cold"] / factor,
        figure["hotplug_tool"] / factor
}'

#!/usr/bin/env bash
# One scenario's outcome from the results of the shared boot: 0 PASS, 77 SKIP, 1 FAIL
# (with the scenario's own lines from the guest's console). Results count only when they
# carry the ID of the boot the harness ran last (DIR/boot-id), and a PASS only when the
# console shows that boot too: what an earlier boot left behind is never taken.
#
#   scenario_result.sh WORK_DIR SCENARIO
set -euo pipefail
work=${1:?usage: scenario_result.sh WORK_DIR SCENARIO}
scenario=${2:?usage: scenario_result.sh WORK_DIR SCENARIO}

boot_id=$(cat "$work/boot-id" 2>/dev/null || true)
results_boot=$(sed -n '1s/^boot //p' "$work/results" 2>/dev/null || true)
if [ -z "$boot_id" ] || [ "$results_boot" != "$boot_id" ]; then
    echo "$scenario: no results of the last boot (${boot_id:-none}); the results file is" \
        "from boot ${results_boot:-unknown} (did the boot test run?)"
    exit 1
fi

line=$(grep "^$scenario " "$work/results" | tail -n 1 || true)
echo "${line:-$scenario: no result from the last boot}"
case $line in
"$scenario PASS"*)
    if ! grep -aq "PARVO-BOOT $boot_id\$" "$work/console.txt" 2>/dev/null; then
        echo "$scenario: the console is not the one of boot $boot_id"
        exit 1
    fi
    grep -a "^\[$scenario\] " "$work/console.txt" || true
    exit 0
    ;;
"$scenario SKIP"*) exit 77 ;;
esac
grep -a "^\[$scenario\] " "$work/console.txt" 2>/dev/null || true
exit 1

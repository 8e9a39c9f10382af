#!/usr/bin/env bash
# One scenario's outcome from the results of the shared boot: 0 PASS, 77 SKIP, 1 FAIL
# (with the scenario's own lines from the guest's console).
#
#   scenario_result.sh WORK_DIR SCENARIO
set -euo pipefail
work=${1:?usage: scenario_result.sh WORK_DIR SCENARIO}
scenario=${2:?usage: scenario_result.sh WORK_DIR SCENARIO}
line=$(grep "^$scenario " "$work/results" 2>/dev/null | tail -n 1 || true)
echo "${line:-$scenario: no result (did the boot test run?)}"
case $line in
"$scenario PASS"*)
    grep -a "^\[$scenario\] " "$work/console.txt" || true
    exit 0
    ;;
"$scenario SKIP"*) exit 77 ;;
esac
grep -a "^\[$scenario\] " "$work/console.txt" 2>/dev/null || true
exit 1

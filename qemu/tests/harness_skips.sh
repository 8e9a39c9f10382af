#!/usr/bin/env bash
# The harness skips (exit 77, a message, SKIP results) rather than passing or failing
# when the run cannot happen: no emulator, or no kernel package to be had.
#
#   harness_skips.sh HARNESS WORK_DIR
set -uo pipefail
harness=${1:?usage: harness_skips.sh HARNESS WORK_DIR}
work=${2:?usage: harness_skips.sh HARNESS WORK_DIR}
rm -rf "$work"
mkdir -p "$work/stubs"
# Package tools that know no kernel and fetch nothing.
for tool in apt-cache apt-get; do
    printf '#!/bin/sh\nexit 100\n' >"$work/stubs/$tool"
    chmod +x "$work/stubs/$tool"
done

failures=0
check() {
    local name=$1 expected_message=$2
    shift 2
    local status=0
    "$@" >"$work/$name.out" 2>"$work/$name.err" || status=$?
    if [ "$status" -ne 77 ]; then
        echo "$name: exit status $status, expected 77"
        failures=$((failures + 1))
    elif ! grep -q "SKIPPED: .*$expected_message" "$work/$name.err"; then
        echo "$name: no skip message matching \"$expected_message\""
        failures=$((failures + 1))
    elif [ "$(cat "$work/$name/results")" != "$(printf 'boot %s\nboot SKIP %s\nroad SKIP %s' \
        "$(cat "$work/$name/boot-id")" "$(sed -n 's/^SKIPPED: //p' "$work/$name.err")" \
        "$(sed -n 's/^SKIPPED: //p' "$work/$name.err")")" ]; then
        echo "$name: results do not mark every scenario SKIP:"
        cat "$work/$name/results"
        failures=$((failures + 1))
    else
        echo "$name: skipped as expected: $(cat "$work/$name.err")"
    fi
}

check no_emulator "not found" \
    env QEMU="$work/no-such-qemu-system-x86_64" "$harness" --work "$work/no_emulator" \
    --scenarios boot,road
check no_kernel_package "could not be fetched" \
    env QEMU=/bin/true PATH="$work/stubs:$PATH" "$harness" --work "$work/no_kernel_package" \
    --cache "$work/empty-cache" --scenarios boot,road
exit $((failures != 0))

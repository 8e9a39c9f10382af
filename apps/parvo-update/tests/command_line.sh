#!/usr/bin/env bash
# parvo-update's command line: -h/--help and -V/--version answer without a display, a
# wrong argument is named and ends with status 64, and with no desktop session the tool
# says what it needs and ends with status 1 instead of aborting inside Qt. --report writes
# a problem report without a display, and never over a file that is there (status 73).
#
#   command_line.sh PARVO_UPDATE VERSION
set -uo pipefail
tool=${1:?usage: command_line.sh PARVO_UPDATE VERSION}
version=${2:?usage: command_line.sh PARVO_UPDATE VERSION}
# shellcheck source=../../../testing/expect_command.sh
source "$(dirname "$0")/../../../testing/expect_command.sh"

no_desk=(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM)
expect "--help" 0 '^Usage: parvo-update ' '^$' -- "${no_desk[@]}" "$tool" --help
expect "-h" 0 '^Usage: parvo-update ' '^$' -- "${no_desk[@]}" "$tool" -h
expect "--version" 0 "^parvo-update $version\$" '^$' -- "${no_desk[@]}" "$tool" --version
expect "-V" 0 "^parvo-update $version\$" '^$' -- "${no_desk[@]}" "$tool" -V
expect "unknown option" 64 '^$' "^parvo-update: unknown option '--frobnicate'" -- \
    "${no_desk[@]}" "$tool" --frobnicate
expect "unknown after a known one" 64 '^$' "^parvo-update: unknown option '-x'" -- \
    "${no_desk[@]}" "$tool" --help -x
expect "an argument" 64 '^$' "^parvo-update: unexpected argument 'file.binx'" -- \
    "${no_desk[@]}" "$tool" file.binx
expect "no desktop session" 1 '^$' '^parvo-update needs a desktop session' -- \
    "${no_desk[@]}" "$tool"
# A display that is named but cannot be reached: Qt's own fatal error, turned into ours,
# one line alone (Qt's advice to reinstall the application does not follow it).
only_ours=$'^parvo-update needs a desktop session to show its window: could not connect to display :99[^\n]*$'
expect "an unreachable display" 1 '^$' "$only_ours" -- \
    env -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM DISPLAY=:99.0 XAUTHORITY=/nonexistent "$tool"
expect "an unreachable display, xcb named" 1 '^$' "$only_ours" -- \
    env -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb DISPLAY=:99 "$tool"
# A problem report from the newest of two sessions, with a firmware file's facts.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
state=$work/state/parvo-update
mkdir -p "$state"
chmod 700 "$work/state" "$state"
printf 'Open N-TORVA USB device Passed.\r\n' >"$state/session-2025-01-30T08-00-00.000Z-100.log"
printf 'EF64K*8 Main Memory Checksum\r\nUpdat FW.... FAIL !!\r\n' \
    >"$state/session-2025-01-31T08-00-00.000Z-200.log"
printf '2025-01-31T08:00:05.120Z after log line 1: ISP_CMD_CHECKSUM_EF64_MAIN failed\n' \
    >"$state/session-2025-01-31T08-00-00.000Z-200.diag"
printf 'abc' >"$work/app.binx"
report=(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM XDG_STATE_HOME="$work/state" "$tool")
expect "--report FILE" 0 '^$' "^parvo-update: the report was written to $work/report.txt\$" -- \
    "${report[@]}" --report "$work/report.txt" --firmware "$work/app.binx"
merged=$'LOG  EF64K\\*8 Main Memory Checksum\nDIAG 2025-01-31T08:00:05.120Z ISP_CMD_CHECKSUM_EF64_MAIN failed\nLOG  Updat FW.... FAIL !!\n'
sha=$(sha256sum "$work/app.binx" | cut -d' ' -f1)
text=$(cat "$work/report.txt" 2>/dev/null)$'\n'
if [[ $text =~ ^"Parvo problem report" ]] && [[ $text =~ "== Session session-2025-01-31T08-00-00.000Z-200"$'\n'$merged ]] &&
    [[ $text =~ "SHA-256: $sha" ]] && [[ $text =~ "== Parvo sticks (" ]] &&
    [[ ! $text =~ "session-2025-01-30" ]] && [ "$(stat -c %a "$work/report.txt")" = 600 ]; then
    echo "ok   the report holds the newest session, merged, and the file's SHA-256"
else
    echo "FAIL the report as written:"
    cat "$work/report.txt"
    failed=1
fi
cp "$work/report.txt" "$work/before.txt"
expect "--report over a file that is there" 73 '^$' \
    "^parvo-update: the report was not written: $work/report.txt already exists: it is not replaced\$" -- \
    "${report[@]}" --report "$work/report.txt"
cmp -s "$work/report.txt" "$work/before.txt" || {
    echo "FAIL the existing file was changed"
    failed=1
}
expect "--report -" 0 '^Parvo problem report' '^$' -- "${report[@]}" --report -
expect "--firmware alone" 64 '^$' '^parvo-update: a report is asked for as --report FILE' -- \
    "${report[@]}" --firmware "$work/app.binx"
expect "--report without a file" 64 '^$' '^parvo-update: a report is asked for as --report FILE' -- \
    "${report[@]}" --report
exit $failed

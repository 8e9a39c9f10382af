#!/usr/bin/env bash
# parvo-update's command line: -h/--help and -V/--version answer without a display, a
# wrong argument is named and ends with status 64, and with no desktop session the tool
# says what it needs and ends with status 1 instead of aborting inside Qt.
#
#   command_line.sh PARVO_UPDATE VERSION
set -uo pipefail
tool=${1:?usage: command_line.sh PARVO_UPDATE VERSION}
version=${2:?usage: command_line.sh PARVO_UPDATE VERSION}
failed=0

# expect NAME STATUS STDOUT-PATTERN STDERR-PATTERN -- COMMAND...
expect() {
    local name=$1 want=$2 out_pattern=$3 err_pattern=$4
    shift 5
    local out err status
    out=$("$@" 2>/tmp/parvo-cli.$$.err)
    status=$?
    err=$(cat /tmp/parvo-cli.$$.err)
    rm -f /tmp/parvo-cli.$$.err
    if [ "$status" -ne "$want" ] || ! [[ $out =~ $out_pattern ]] || ! [[ $err =~ $err_pattern ]]; then
        echo "FAIL $name: status $status (want $want)"
        echo "  stdout: $out"
        echo "  stderr: $err"
        failed=1
    else
        echo "ok   $name"
    fi
}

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
# A display that is named but cannot be reached: Qt's own fatal error, turned into ours.
expect "an unreachable display" 1 '^$' 'parvo-update needs a desktop session' -- \
    env -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM DISPLAY=:99.0 XAUTHORITY=/nonexistent "$tool"
exit $failed

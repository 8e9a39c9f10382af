#!/usr/bin/env bash
# parvo-update-demo's command line as the tool's: -V/--version answer without a display,
# and a display that cannot be reached gives one line of ours and status 1.
#
#   command_line.sh PARVO_UPDATE_DEMO VERSION
set -uo pipefail
demo=${1:?usage: command_line.sh PARVO_UPDATE_DEMO VERSION}
version=${2:?usage: command_line.sh PARVO_UPDATE_DEMO VERSION}
# shellcheck source=../../../testing/expect_command.sh
source "$(dirname "$0")/../../../testing/expect_command.sh"

no_desk=(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM)
expect "-V" 0 "^parvo-update-demo $version\$" '^$' -- "${no_desk[@]}" "$demo" -V
expect "--version" 0 "^parvo-update-demo $version\$" '^$' -- "${no_desk[@]}" "$demo" --version
expect "-V with a wrong option" 64 '^$' "^parvo-update-demo: unknown option: -x" -- \
    "${no_desk[@]}" "$demo" -V -x
only_ours=$'^parvo-update-demo needs a desktop session to show its window: could not connect to display :99[^\n]*$'
expect "an unreachable display" 1 '^$' "$only_ours" -- \
    env -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb DISPLAY=:99 "$demo"
exit $failed

#!/usr/bin/env bash
# A program's man page against its --help: the same options (the page's OPTIONS section
# against every option the help names) and the same exit statuses (the page's EXIT STATUS
# section against the help's "Exit status:" paragraph), and a page that groff formats
# without a warning, as lintian asks.
#
#   man_page_matches_help.sh PROGRAM MAN_PAGE
set -uo pipefail
program=${1:?usage: man_page_matches_help.sh PROGRAM MAN_PAGE}
page=${2:?usage: man_page_matches_help.sh PROGRAM MAN_PAGE}
failed=0

# Options as they stand in running text: after a blank, a bracket, a bar, a comma or a
# parenthesis, so that "read-only" or "EF64_Old" give none.
options_in() {
    grep -oE '(^|[][[:space:]|,(])--?[A-Za-z][A-Za-z0-9-]*' | sed 's/^[^-]*//' | sort -u
}

# The lines of one section of the formatted page, without its heading.
section() {
    awk -v name="$1" '/^[A-Z]/ { inside = ($0 == name); next } inside'
}

help=$(env -u DISPLAY -u WAYLAND_DISPLAY "$program" --help) || {
    echo "FAIL $program --help ended with status $?"
    exit 1
}

warnings=$(LC_ALL=C.UTF-8 groff -man -ww -z -Tutf8 "$page" 2>&1)
if [ -n "$warnings" ]; then
    echo "FAIL groff warns about $page:"
    echo "$warnings"
    failed=1
fi

formatted=$(LC_ALL=C.UTF-8 groff -man -Tascii -P-cbou "$page" 2>/dev/null)
help_options=$(options_in <<<"$help")
page_options=$(section OPTIONS <<<"$formatted" | options_in)
if [ -z "$page_options" ] || [ "$help_options" != "$page_options" ]; then
    echo "FAIL options differ (< --help, > $page):"
    diff <(echo "$help_options") <(echo "$page_options")
    failed=1
fi

# "Exit status: 0 when ..., 2 when ...": each number before when, on, for or otherwise.
help_statuses=$(sed -n '/Exit status:/,/^$/p' <<<"$help" | tr '\n' ' ' |
    grep -oE '\b[0-9]+ (when|on|for|otherwise)\b' | cut -d' ' -f1 | sort -u)
# The page lists each status as a tagged paragraph: the number alone at the left.
page_statuses=$(section 'EXIT STATUS' <<<"$formatted" |
    sed -nE 's/^ {1,8}([0-9]+)( {2,}.*)?$/\1/p' | sort -u)
if [ -z "$help_statuses" ] || [ "$help_statuses" != "$page_statuses" ]; then
    echo "FAIL exit statuses differ (< --help, > $page):"
    diff <(echo "$help_statuses") <(echo "$page_statuses")
    failed=1
fi

[ "$failed" -eq 0 ] && echo "ok   $page: options $(echo $page_options), statuses $(echo $page_statuses)"
exit $failed

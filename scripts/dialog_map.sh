#!/usr/bin/env bash
# Checks the map in the dialog's header against the code: every member of COrlimbISPDlg
# is listed once with the file that defines it, and each listed file defines it.
set -euo pipefail
core="${1:-$(dirname "$0")/../core}"
header="$core/app/orlimb_isp_dlg.h"
bad=0

# "Name path" for each line of the map.
map=$(sed -nE 's|^//   ([A-Za-z_]+) +([a-z_]+/[a-z_0-9]+\.(cpp\|h))$|\1 \2|p' "$header")
if [[ -z $map ]]; then
    echo "$header: no map of the members found"
    exit 1
fi

# Members declared in the class, constructor and assignment aside.
declared=$(sed -n '/^class COrlimbISPDlg[ :{]/,/^};/p' "$header" |
    sed -nE 's/^    [A-Za-z_:<>&* ]*[ &*]([A-Za-z_]+)\(.*/\1/p' | grep -vx 'COrlimbISPDlg' | sort -u)
# Out-of-line definitions, as "Name path".
defined=$(cd "$core" && grep -oE 'COrlimbISPDlg::[A-Za-z_]+\(' --include='*.cpp' -r . |
    sed -E 's|^\./([^:]+):COrlimbISPDlg::([A-Za-z_]+)\($|\2 \1|' | sort -u)

for name in $declared; do
    entries=$(awk -v n="$name" '$1 == n' <<<"$map")
    if [[ $(grep -c . <<<"$entries") -ne 1 ]]; then
        echo "$name: listed $(grep -c . <<<"$entries") times in the map of $header"
        bad=1
        continue
    fi
    file=$(awk '{print $2}' <<<"$entries")
    if [[ $file == *.h ]]; then
        if ! grep -qE "[ &*]$name\(.*\{" "$core/$file"; then
            echo "$name: the map says $file, which does not define it"
            bad=1
        fi
    elif ! grep -qx "$name $file" <<<"$defined"; then
        echo "$name: the map says $file, which does not define it"
        bad=1
    fi
done
while read -r name file; do
    if ! grep -qx "$name" <<<"$declared"; then
        echo "$name: in the map of $header but not a member"
        bad=1
    fi
done <<<"$map"
while read -r name file; do
    if [[ -n $name ]] && ! grep -qx "$name $file" <<<"$map"; then
        echo "$name: defined in $file, which the map does not say"
        bad=1
    fi
done <<<"$defined"
if ((bad == 0)); then
    echo "$header: the map lists the $(grep -c . <<<"$declared") members where they are"
fi
exit "$bad"

#!/usr/bin/env bash
# Prints which of the core's folders each folder includes, and fails when a folder
# includes one on a higher floor: the core's folders stack one way, so that each can be
# read knowing only the floors below it.
set -euo pipefail
core="${1:-$(dirname "$0")/../core}"
floors=(ports app device firmware programming control station history report)

floor_of() {
    local i
    for i in "${!floors[@]}"; do
        if [[ ${floors[$i]} == "$1" ]]; then
            echo "$i"
            return
        fi
    done
    echo -1
}

bad=0
for dir in "$core"/*/; do
    folder=$(basename "$dir")
    # The core's own tests, benchmarks and fuzz targets sit above every floor.
    [[ $folder == tests || $folder == bench || $folder == fuzz ]] && continue
    own=$(floor_of "$folder")
    if ((own < 0)); then
        echo "core/$folder: not on any floor (add it to the floors in $0)"
        bad=1
        continue
    fi
    # Each include of another core folder, as "folder file".
    edges=$(grep -Ho '^#include "[A-Za-z_]*/' "$dir"* 2>/dev/null |
        sed -E 's|^.*/([^/]+):#include "([A-Za-z_]+)/$|\2 \1|' || true)
    for target in $(echo "$edges" | awk 'NF {print $1}' | sort -u); do
        [[ $target == "$folder" ]] && continue
        count=$(echo "$edges" | awk -v t="$target" '$1 == t' | wc -l)
        echo "$folder -> $target ($count)"
        if (($(floor_of "$target") > own)); then
            for file in $(echo "$edges" | awk -v t="$target" '$1 == t {print $2}' | sort -u); do
                echo "  core/$folder/$file includes $target/, a floor above $folder"
            done
            bad=1
        fi
    done
done
exit "$bad"

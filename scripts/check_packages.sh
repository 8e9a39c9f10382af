#!/usr/bin/env bash
# CI, after the tests: builds the Debian packages from a copy of the tree, lints them and
# their metadata, installs them on this machine, runs the installed programs, checks the
# installed udev rule under udevadm, purges them and checks that nothing of theirs is
# left. Prints how long each step took. Needs root (apt-get, and the rule check's mount
# namespace).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
packages=(parvo-update parvo-update-demo)

work=$(mktemp -d /tmp/parvo-packages.XXXXXX)
installed=no
cleanup() {
    if [ "$installed" = yes ]; then
        DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=300 purge -y "${packages[@]}" >/dev/null 2>&1 || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

timings=()
started=$SECONDS
step() {  # NAME: ends the step before, begins NAME
    if [ -n "${current:-}" ]; then
        timings+=("$(printf '%-28s %4d s' "$current" $((SECONDS - started)))")
    fi
    current=$1
    started=$SECONDS
    echo "== $1"
}
fail() {
    echo "FAIL $*"
    exit 1
}

# The changelog's version is the project's version with a Debian revision.
project_version=$(sed -n 's/^project(parvo-update VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
package_version=$(dpkg-parsechangelog -l debian/changelog -S Version)
[ "${package_version%-*}" = "$project_version" ] ||
    fail "debian/changelog says $package_version, CMakeLists.txt $project_version"
# So do the metainfo's newest release and the man pages.
metainfo_version=$(grep -m1 -o '<release version="[^"]*"' apps/parvo-update/*.metainfo.xml.in)
[ "$metainfo_version" = "<release version=\"$project_version\"" ] ||
    fail "the metainfo's newest release is not $project_version: $metainfo_version"
for page in apps/parvo-update/parvo-update.1 apps/parvo-station/parvo-station.1 \
    apps/parvo-update-demo/parvo-update-demo.1 tools/scenario/parvo-scenario.1 platform/sim/tools/parvo-binx.1; do
    grep -q "^\.TH .* \"parvo\\\\-update $project_version\"" "$page" ||
        fail "$page does not name version $project_version"
done

step "package build"
# A copy of the tracked and new files, so that the build sees no build tree of ours and
# writes its packages beside the copy, not beside the clone.
source=$work/parvo-update-$project_version
mkdir "$source"
git ls-files -z --cached --others --exclude-standard |
    while IFS= read -r -d '' file; do [ -e "$file" ] && printf '%s\0' "$file"; done |
    tar --null -T - -cf - | tar -xf - -C "$source"
if ! (cd "$source" && dpkg-buildpackage -us -uc -b -j2) >"$work/build.log" 2>&1; then
    tail -n 60 "$work/build.log"
    fail "dpkg-buildpackage"
fi
arch=$(dpkg --print-architecture)
debs=()
for p in "${packages[@]}"; do
    debs+=("$work/${p}_${package_version}_$arch.deb")
    [ -f "${debs[-1]}" ] || fail "no ${debs[-1]##*/}"
done
# The files that name the stick's IDs, as the package build made them from the core's
# constants and its tests held them to those: the installed ones must be these.
mkdir "$work/made"
cp "$source"/obj-*/platform/linux/70-parvo-stick.rules "$source"/obj-*/debian/parvo-update.postinst \
    "$source"/obj-*/apps/parvo-update/*.metainfo.xml "$work/made/" || fail "the made files"
# ctest's summary, told in words of our own: CI reads the README's test command's.
sed -nE 's/^[0-9]+% tests passed, ([0-9]+) tests failed out of ([0-9]+)$/the package build ran \2 tests, \1 of them failing/p' \
    "$work/build.log"

step "hardening flags (blhc)"
blhc "$work/build.log" || fail "blhc found compiler or linker lines without the build flags"

step "lintian"
lintian --fail-on error,warning --display-info "$work"/parvo-update_*.changes ||
    fail "lintian"

step "metadata"
for p in "${packages[@]}"; do
    dpkg-deb -x "$work/${p}_${package_version}_$arch.deb" "$work/tree"
done
shopt -s nullglob
metainfo=("$work"/tree/usr/share/metainfo/*.metainfo.xml)
desktop=("$work"/tree/usr/share/applications/*.desktop)
shopt -u nullglob
[ "${#metainfo[@]}" -eq 1 ] || fail "want one metainfo file, found ${#metainfo[@]}"
[ "${#desktop[@]}" -eq 3 ] || fail "want three desktop entries, found ${#desktop[@]}"
appstreamcli validate --no-net --strict --pedantic "${metainfo[@]}" || fail "appstreamcli"
# desktop-file-validate fails on errors only; its warnings count here too.
report=$(desktop-file-validate "${desktop[@]}" 2>&1) || fail "desktop-file-validate: $report"
if grep -E ': (error|warning):' <<<"$report"; then
    fail "desktop-file-validate"
fi
[ -z "$report" ] || echo "$report"
# Neither needs a cryptographic library: the simulated stick ciphers with its own AES.
for p in "${packages[@]}"; do
    echo "$p depends on: $(dpkg-deb -f "$work/${p}_${package_version}_$arch.deb" Depends)"
done
for deb in "${debs[@]}"; do
    dpkg-deb -f "$deb" Depends | grep -q libssl && fail "$(basename "$deb") depends on libssl"
done

# Only the packages are kept: the installed programs must find everything where the
# packages put it, not in the tree they were built in.
find "$work" -mindepth 1 -maxdepth 1 ! -name '*.deb' ! -name made -exec rm -rf {} +

step "install"
installed=yes
DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=300 install -y --no-install-recommends "${debs[@]}" ||
    fail "apt-get install"
for p in "${packages[@]}"; do
    dpkg-query -L "$p" | while read -r path; do
        [ -f "$path" ] || [ -L "$path" ] && echo "$path"
    done
done | sort >"$work/files"
echo "$(wc -l <"$work/files") files installed"

step "installed programs"
version=$(env -u DISPLAY -u WAYLAND_DISPLAY parvo-update --version)
[ "$version" = "parvo-update $project_version" ] || fail "parvo-update --version says '$version'"
echo "$version"
[ "$(command -v parvo-update-demo)" = /usr/bin/parvo-update-demo ] ||
    fail "parvo-update-demo is not /usr/bin/parvo-update-demo"
mkdir "$work/run"
(cd "$work/run" && env -u DISPLAY -u WAYLAND_DISPLAY parvo-update-demo --headless) >"$work/demo.log" 2>&1 || {
    cat "$work/demo.log"
    fail "parvo-update-demo --headless"
}
grep -E '^(Firmware file|Result):' "$work/demo.log"
grep -qx 'Firmware file: /usr/share/parvo-update/samples/parvo-100.2.0.0.binx' "$work/demo.log" ||
    fail "the installed demo did not take the installed samples"
grep -qx 'Result: PASS' "$work/demo.log" || fail "the installed demo did not end in PASS"
[ -s "$work/run/parvo-update-demo.png" ] || fail "the installed demo saved no picture"
for tool in parvo-scenario parvo-binx; do
    "$tool" --help >/dev/null || fail "$tool --help"
done
# The station: its version, its headless run on a machine without a stick (status 3, and
# events that follow their schema), its window program found where the package put it,
# and the group the rule names.
version=$(parvo-station --version)
[ "$version" = "parvo-station $project_version" ] || fail "parvo-station --version says '$version'"
status=0
env -u DISPLAY -u WAYLAND_DISPLAY parvo-station --headless \
    /usr/share/parvo-update/samples/parvo-100.2.0.0.binx --json --wait 1 >"$work/run/station.jsonl" ||
    status=$?
[ "$status" -eq 3 ] || fail "parvo-station --headless without a stick ended with $status, not 3"
parvo-station --check-events "$work/run/station.jsonl" || fail "parvo-station's events"
status=0
env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM parvo-station 2>"$work/run/window.err" || status=$?
grep -q 'needs a desktop session' "$work/run/window.err" && [ "$status" -eq 1 ] ||
    fail "parvo-station did not start its window program ($status): $(cat "$work/run/window.err")"
getent group parvo-station >/dev/null || fail "the package made no group parvo-station"
parvo-binx --version 100.2.0.0 --output "$work/run/made.binx"
[ "$(stat -c %s "$work/run/made.binx")" -eq 66048 ] || fail "parvo-binx made a file of the wrong size"
examples=(/usr/share/doc/parvo-update-demo/examples/*.scenario)
parvo-scenario "${examples[0]}" >/dev/null || fail "parvo-scenario ${examples[0]}"
for page in parvo-update parvo-station parvo-update-demo parvo-scenario parvo-binx; do
    [ -f "/usr/share/man/man1/$page.1.gz" ] || fail "no man page $page(1)"
done
# A PNG's width and height are the big-endian words at bytes 16 and 20.
for size in 16 32 48 64 128 256; do
    icon=/usr/share/icons/hicolor/${size}x${size}/apps/parvo-update.png
    read -r w0 w1 w2 w3 h0 h1 h2 h3 < <(od -An -tu1 -j16 -N8 "$icon")
    width=$(((w0 << 24) | (w1 << 16) | (w2 << 8) | w3))
    height=$(((h0 << 24) | (h1 << 16) | (h2 << 8) | h3))
    [ "$width x $height" = "$size x $size" ] || fail "$icon is $width x $height, not $size x $size"
done

step "installed udev rule"
rule=/usr/lib/udev/rules.d/70-parvo-stick.rules
[ "$(dpkg-query -S "$rule")" = "parvo-update: $rule" ] || fail "$rule is not parvo-update's"
cmp "$rule" "$work/made/70-parvo-stick.rules" || fail "$rule is not the rule the build made"
for made in "$work"/made/*.metainfo.xml; do
    cmp "/usr/share/metainfo/${made##*/}" "$made" || fail "the installed metainfo is not the one the build made"
done
trigger=$(grep -E '^ +[0-9a-f]{4}:[0-9a-f]{4}:' "$work/made/parvo-update.postinst") ||
    fail "no trigger in the postinst the build made"
grep -qxF -- "$trigger" /var/lib/dpkg/info/parvo-update.postinst ||
    fail "the installed postinst does not trigger the IDs the build made: $trigger"
bash "$root/scripts/check_installed_rule.sh" "$rule" || fail "the installed rule"

step "purge"
DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=300 purge -y "${packages[@]}" || fail "apt-get purge"
installed=no
left=()
while read -r path; do
    [ -e "$path" ] || [ -L "$path" ] && left+=("$path")
done <"$work/files"
for p in "${packages[@]}"; do
    status=$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null || true)
    [ -z "$status" ] || [ "$status" = not-installed ] || left+=("package $p ($status)")
done
for dir in /usr/share/parvo-update /usr/share/doc/parvo-update /usr/share/doc/parvo-update-demo; do
    [ -e "$dir" ] && left+=("$dir")
done
((${#left[@]} == 0)) || fail "left after purge: ${left[*]}"
echo "nothing of ours is left"
step done

echo "== times"
printf '%s\n' "${timings[@]}"
echo "packages: every step passed"

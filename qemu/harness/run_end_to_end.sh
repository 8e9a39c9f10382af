#!/usr/bin/env bash
# Boots Debian's kernel in QEMU (TCG) with an initramfs holding our gadget stick and tool,
# runs the named scenarios in one boot and turns the guest's result lines into an exit
# status: 0 when every scenario passed, 1 when one failed, the guest never reported or
# the emulator failed, 77 when the run cannot happen here (no QEMU, no kernel package).
#
#   run_end_to_end.sh --work DIR --scenarios a,b,c [--cache DIR | --kernel DIR]
#                     [--rule FILE]... [--program FILE]... [--data FILE]...
#                     [--timeout SECONDS] [--boot-status]
#
# --timeout bounds the whole boot; by default it is the sum of the scenarios' limits
# (guest/scenario_limits) and more.
# With --boot-status the exit status says only whether the guest ran every scenario to
# its result line; the scenarios' own outcomes are then judged from DIR/results.
# --kernel takes a kernel prepared earlier (vmlinuz, modules/, version) instead of the
# cached Debian one.
#
# QEMU names the emulator (default qemu-system-x86_64). Each run gets a boot ID of its
# own, kept in DIR/boot-id and given to the guest, which prints it first; only result
# lines that follow this boot's ID count. The guest's console goes to DIR/console.log,
# and DIR/results gets a "boot ID" line, then one "name PASS|FAIL|SKIP" line per scenario.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
guest_dir=$(cd "$here/../guest" && pwd)

work=
cache=
kernel=
scenarios=
timeout_seconds=
boot_status_only=0
initramfs_args=()
while (($#)); do
    case $1 in
    --work) work=$2; shift 2 ;;
    --cache) cache=$2; shift 2 ;;
    --kernel) kernel=$2; shift 2 ;;
    --scenarios) scenarios=$2; shift 2 ;;
    --timeout) timeout_seconds=$2; shift 2 ;;
    --boot-status) boot_status_only=1; shift ;;
    --rule | --program | --data) initramfs_args+=("$1" "$2"); shift 2 ;;
    *) echo "run_end_to_end: unknown argument $1" >&2; exit 2 ;;
    esac
done
[ -n "$work" ] && [ -n "$scenarios" ] || {
    echo "run_end_to_end: --work and --scenarios are required" >&2
    exit 2
}
# By default the boot may take what its scenarios may take (each its limit, the ten
# seconds to KILL and the two to end what it left), and two minutes for the rest: the
# guest's own start, the explanations and the power-off. A hung scenario then costs its
# own limit, and the guest still reports every other one.
if [ -z "$timeout_seconds" ]; then
    timeout_seconds=$(awk -v list="$scenarios" '
        BEGIN { n = split(list, names, ","); for (i = 1; i <= n; i++) want[names[i]]++ }
        /^[a-z_]+ [0-9]+$/ { limit[$1] = $2 }
        END { total = 120
              for (name in want) total += want[name] * ((name in limit ? limit[name] : 60) + 12)
              print total }' "$guest_dir/scenario_limits")
fi
mkdir -p "$work"
results=$work/results
# Nothing an earlier boot wrote may be read as this boot's.
rm -f "$results" "$work/boot-id" "$work/console.log" "$work/console.txt" "$work/qemu.log" \
    "$work/initramfs.cpio"
boot_id=$(tr -d '-' </proc/sys/kernel/random/uuid)
echo "$boot_id" >"$work/boot-id"

skip() {
    echo "SKIPPED: $*" >&2
    {
        echo "boot $boot_id"
        for s in ${scenarios//,/ }; do
            echo "$s SKIP $*"
        done
    } >"$results"
    exit 77
}

qemu=${QEMU:-qemu-system-x86_64}
command -v "$qemu" >/dev/null 2>&1 ||
    skip "$qemu not found; install qemu-system-x86 to run the real-kernel tests"

if [ -z "$cache" ]; then
    base=${XDG_CACHE_HOME:-${HOME:-}/.cache}
    if [ -n "${HOME:-}" ] && mkdir -p "$base/parvo-update/qemu" 2>/dev/null && [ -w "$base/parvo-update/qemu" ]; then
        cache=$base/parvo-update/qemu
    else
        cache=$work/cache
    fi
fi

start=$SECONDS
status=0
if [ -z "$kernel" ]; then
    kernel=$("$here/fetch_kernel.sh" "$cache") || status=$?
fi
if ((status == 77)); then
    skip "Debian's kernel package could not be fetched (see above)"
elif ((status != 0)); then
    echo "run_end_to_end: preparing the kernel failed ($status)" >&2
    exit 1
fi
fetched=$SECONDS

"$here/build_initramfs.sh" --kernel "$kernel" --out "$work/initramfs.cpio" \
    --guest "$guest_dir" "${initramfs_args[@]}"
packed=$SECONDS

echo "run_end_to_end: booting $(cat "$kernel/version") for scenarios $scenarios"
boot_status=0
timeout --kill-after=10 "$timeout_seconds" "$qemu" -accel tcg -cpu max -smp 2 -m 512 \
    -nographic -no-reboot -monitor none -serial "file:$work/console.log" \
    -kernel "$kernel/vmlinuz" -initrd "$work/initramfs.cpio" \
    -append "console=ttyS0 rdinit=/init panic=-1 loglevel=4 parvo.boot=$boot_id parvo.scenarios=$scenarios" \
    </dev/null >"$work/qemu.log" 2>&1 || boot_status=$?
booted=$SECONDS

touch "$work/console.log"
tr -d '\r' <"$work/console.log" >"$work/console.txt"
# Only what the guest printed after this boot's ID counts.
awk -v id="$boot_id" 'seen; $0 ~ ("PARVO-BOOT " id "$") { seen = 1 }' "$work/console.txt" \
    >"$work/console.boot"
# A boot that went wrong as a whole passes no scenario, whatever its console says.
broken=
if ! grep -aq "PARVO-BOOT $boot_id\$" "$work/console.txt"; then
    broken="the console does not show boot $boot_id (qemu exit $boot_status)"
elif ! grep -aq '^PARVO-DONE' "$work/console.boot"; then
    broken="the guest did not finish (qemu exit $boot_status)"
elif ((boot_status != 0)); then
    # The guest ends with poweroff -f, which QEMU answers with status 0 under -no-reboot;
    # a time-out, a crash or a refused option is anything else.
    broken="the emulator exited with status $boot_status"
fi
failed=0
unfinished=0
[ -z "$broken" ] || { echo "run_end_to_end: $broken; console follows" >&2; unfinished=1; }
{
    echo "boot $boot_id"
    for s in ${scenarios//,/ }; do
        line=$(grep -a "^PARVO-RESULT $s " "$work/console.boot" | tail -n 1 || true)
        case $line in
        "PARVO-RESULT $s PASS"*)
            if [ -n "$broken" ]; then echo "$s FAIL $broken"; else echo "$s PASS"; fi ;;
        "PARVO-RESULT $s FAIL"*) echo "$s FAIL${line#PARVO-RESULT $s FAIL}"; failed=1 ;;
        *) echo "$s FAIL no result from the guest"; unfinished=1 ;;
        esac
    done
} >"$results"
rm -f "$work/console.boot"
((boot_status_only)) && failed=0
((unfinished)) && failed=1

echo "run_end_to_end: kernel $((fetched - start)) s, initramfs $((packed - fetched)) s," \
    "boot and scenarios $((booted - packed)) s"
grep -a '^PARVO-BOOT\|^PARVO-STAGE\|^PARVO-DONE' "$work/console.txt" || true
cat "$results"
if ((failed)); then
    echo "---- guest console ($work/console.txt) ----"
    tail -n 300 "$work/console.txt"
    [ -s "$work/qemu.log" ] && { echo "---- qemu ----"; cat "$work/qemu.log"; }
    exit 1
fi
exit 0

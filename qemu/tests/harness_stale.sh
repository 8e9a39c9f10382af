#!/usr/bin/env bash
# The harness and the scenario tests take only what the boot that just ran printed: an
# earlier boot's console or results, a console of another boot, or an emulator that
# failed are never a PASS. A stand-in emulator plays each case on a stand-in kernel; the
# last case, where it plays a good boot, shows that the stand-ins are otherwise accepted.
#
#   harness_stale.sh HARNESS_DIR WORK_DIR
set -uo pipefail
harness_dir=${1:?usage: harness_stale.sh HARNESS_DIR WORK_DIR}
work=${2:?usage: harness_stale.sh HARNESS_DIR WORK_DIR}
rm -rf "$work"
mkdir -p "$work/kernel/modules"
# Only what the initramfs is made of; the stand-in emulator never runs it.
echo "not a kernel" >"$work/kernel/vmlinuz"
echo "stand-in module" >"$work/kernel/modules/01-none.ko"
echo "0.0-stand-in" >"$work/kernel/version"

# The stand-in emulator: writes to the -serial file what $FAKE_CONSOLE says, with the
# boot ID from -append where it says BOOT, then exits with $FAKE_STATUS.
cat >"$work/fake-qemu" <<'EOF'
#!/usr/bin/env bash
console=
append=
while (($#)); do
    case $1 in
    -serial) console=${2#file:}; shift 2 ;;
    -append) append=$2; shift 2 ;;
    *) shift ;;
    esac
done
id=$(sed -n 's/.*parvo\.boot=\([^ ]*\).*/\1/p' <<<"$append")
case $FAKE_CONSOLE in
none) ;;
this) printf '\033[2JPARVO-BOOT %s\r\nPARVO-RESULT boot PASS\r\nPARVO-DONE 1.0\r\n' "$id" >"$console" ;;
other) printf 'PARVO-BOOT 0123other\r\nPARVO-RESULT boot PASS\r\nPARVO-DONE 1.0\r\n' >"$console" ;;
esac
exit "${FAKE_STATUS:-0}"
EOF
chmod +x "$work/fake-qemu"

failures=0
# Runs the harness for scenario "boot" in a work directory holding an earlier boot's
# PASS, then checks the harness's status and what scenario_result.sh makes of it.
check() {
    local name=$1 console=$2 status=$3 expected=$4
    local dir=$work/$name
    mkdir -p "$dir"
    printf 'boot 0123earlier\nboot PASS\n' >"$dir/results"
    printf 'PARVO-BOOT 0123earlier\nPARVO-RESULT boot PASS\nPARVO-DONE 1.0\n' |
        tee "$dir/console.log" >"$dir/console.txt"
    local harness_status=0 result_status=0
    FAKE_CONSOLE=$console FAKE_STATUS=$status QEMU=$work/fake-qemu \
        "$harness_dir/run_end_to_end.sh" --work "$dir" --scenarios boot \
        --kernel "$work/kernel" >"$dir.out" 2>&1 || harness_status=$?
    "$harness_dir/scenario_result.sh" "$dir" boot >>"$dir.out" 2>&1 || result_status=$?
    if [ "$expected" = pass ] && ((harness_status == 0 && result_status == 0)); then
        echo "$name: accepted, as it should be"
    elif [ "$expected" = fail ] && ((harness_status == 1 && result_status == 1)); then
        echo "$name: rejected: $(grep -m 1 'console follows' "$dir.out")"
    else
        echo "$name: harness $harness_status, scenario result $result_status; expected $expected"
        cat "$dir.out"
        failures=$((failures + 1))
    fi
}

check no_console none 0 fail
check console_of_another_boot other 0 fail
check emulator_failed this 3 fail
check this_boot this 0 pass

# Results left by another boot than the one the harness ran last are no PASS.
dir=$work/results_of_another_boot
mkdir -p "$dir"
echo 0123last >"$dir/boot-id"
printf 'boot 0123earlier\nboot PASS\n' >"$dir/results"
printf 'PARVO-BOOT 0123earlier\nPARVO-RESULT boot PASS\n' >"$dir/console.txt"
if "$harness_dir/scenario_result.sh" "$dir" boot >"$dir.out" 2>&1; then
    echo "results_of_another_boot: accepted:"
    cat "$dir.out"
    failures=$((failures + 1))
else
    echo "results_of_another_boot: rejected: $(head -n 1 "$dir.out")"
fi
exit $((failures != 0))

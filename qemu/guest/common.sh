# Helpers the scenarios share; sourced, not run.

# At its time limit the guest's init sends TERM: the scenario's own clean-up (its EXIT
# trap) then runs once the command it waits for returns.
trap 'exit 143' TERM
STICK_LOG=/tmp/stick.log
TOOL_USER=tech

fail() {
    echo "FAILED: $*"
    exit 1
}

uptime_ms() {
    awk '{printf "%d\n", $1 * 1000}' /proc/uptime
}

# Prints "sdX sgN" for the disk whose own USB device (the first one above it) has vendor ID
# $1 (ours by default), or nothing.
stick_nodes() {
    vendor=${1:-0a81}
    for block in /sys/block/sd*; do
        [ -e "$block" ] || continue
        device=$(readlink -f "$block/device")
        dir=$device
        # A disk with no USB device above it (scsi_debug's) ends the walk at /sys.
        while [ "$dir" != /sys ] && [ ! -e "$dir/idVendor" ]; do
            dir=${dir%/*}
        done
        [ "$(cat "$dir/idVendor" 2>/dev/null)" = "$vendor" ] || continue
        sg=$(ls "$device/scsi_generic" 2>/dev/null | head -n 1)
        [ -n "$sg" ] && echo "${block##*/} $sg" && return 0
    done
    return 1
}

# Waits up to $1 seconds for the stick's disk; prints "sdX sgN".
wait_for_stick() {
    deadline=$(($(uptime_ms) + $1 * 1000))
    while [ "$(uptime_ms)" -lt "$deadline" ]; do
        if nodes=$(stick_nodes); then
            udevadm settle --timeout=10
            echo "$nodes"
            return 0
        fi
        sleep 0.1
    done
    return 1
}

# The stick at power-on: application code with firmware older than the file's 100.2.0.0
# and OTA code in EF32_0.
STICK_AT_POWER_ON="--code application --ef64 100.1.0.0 --ef32 100.1.0.0"

# Starts the gadget stick with the given options and waits until the kernel has its disk.
start_stick() {
    parvo-usb-stick $STICK_AT_POWER_ON "$@" >"$STICK_LOG" 2>&1 &
    STICK_PID=$!
    wait_for_stick 20 >/dev/null || {
        cat "$STICK_LOG"
        fail "the kernel made no disk of the stick"
    }
}

# True while process $1 runs (a child that ended but was not waited for yet does not).
process_runs() {
    [ -r "/proc/$1/stat" ] && ! sed 's/^.*) //' "/proc/$1/stat" 2>/dev/null | grep -q '^Z'
}

# Ends the gadget program $1 with TERM and waits up to ten seconds for it; one that does
# not end is reported with where its threads wait, killed, and fails the scenario.
end_gadget() {
    kill "$1" 2>/dev/null
    deadline=$(($(uptime_ms) + 10000))
    while process_runs "$1" && [ "$(uptime_ms)" -lt "$deadline" ]; do
        sleep 0.1
    done
    if process_runs "$1"; then
        echo "FAILED: the stick (pid $1) did not stop within 10 s of TERM; its threads:"
        for task in /proc/"$1"/task/*; do
            echo "  ${task##*/} $(sed 's/^.*) \(.\).*/\1/' "$task/stat") $(cat "$task/wchan")"
            sed 's/^/    /' "$task/stack" 2>/dev/null
        done
        kill -KILL "$1" 2>/dev/null
        wait "$1" 2>/dev/null
        exit 1
    fi
    wait "$1" 2>/dev/null
}

stop_stick() {
    if [ -n "${STICK_PID:-}" ]; then
        # udev (and udisksd behind it) still probing the disk, for instance after a
        # write-open of it, would meet the unplug in the middle of its reads: let it end.
        udevadm settle --timeout=10
        pid=$STICK_PID
        STICK_PID=
        end_gadget "$pid"
        # Leave the bus empty for the next scenario.
        deadline=$(($(uptime_ms) + 10000))
        while stick_nodes >/dev/null && [ "$(uptime_ms)" -lt "$deadline" ]; do
            sleep 0.1
        done
        udevadm settle --timeout=10
    fi
}

# The tag our rule must put on the nodes for a seat's user to get them.
has_uaccess_tag() {
    udevadm info --query=property --name="$1" | grep -q '^TAGS=.*:uaccess:'
}

# Runs a command as the ordinary user the tool runs as.
as_user() {
    su -s /bin/sh "$TOOL_USER" -c "$*"
}

# Succeeds when FILE holds each of the given lines, whole, in this order (others between).
expect_in_order() {
    file=$1
    shift
    printf '%s\n' "$@" >/tmp/expected.lines
    awk 'NR == FNR { want[++n] = $0; next }
        k < n && $0 == want[k + 1] { k++ }
        END { if (k < n) { print "missing, in order: \"" want[k + 1] "\""; exit 1 } }' \
        /tmp/expected.lines "$file"
}

FIRMWARE=/data/firmware.binx
TOOL_OUT=/tmp/tool.out

# Our rule must have tagged the stick's disk and generic nodes, and the seat stand-in
# must have handed them to the user.
check_node_access() {
    set -- $(stick_nodes)
    for node in "/dev/$1" "/dev/$2"; do
        has_uaccess_tag "$node" || fail "$node is not tagged uaccess by our udev rule"
        owner=$(stat -c %U "$node")
        [ "$owner" = "$TOOL_USER" ] || fail "$node belongs to $owner, not to $TOOL_USER"
    done
    echo "uaccess on /dev/$1 and /dev/$2, granted to $TOOL_USER"
}

# Puts the time since boot before each line, as it comes.
stamp_lines() {
    awk '{ getline now < "/proc/uptime"; close("/proc/uptime"); split(now, t, " ")
           print t[1] " " $0; fflush() }'
}

# Runs the headless tool as the ordinary user; its transcript goes to $TOOL_OUT, and with
# the time each line came to $TOOL_OUT.timed.
run_tool() {
    { as_user parvo-headless --file "$FIRMWARE" "$@" 2>&1; echo "EXIT $?"; } |
        stamp_lines >"$TOOL_OUT.timed"
    TOOL_STATUS=$(sed -n 's/^[0-9.]* EXIT //p' "$TOOL_OUT.timed")
    grep -v '^[0-9.]* EXIT ' "$TOOL_OUT.timed" | cut -d' ' -f2- >"$TOOL_OUT"
    cat "$TOOL_OUT"
    echo "--- stick ---"
    cat "$STICK_LOG"
    echo "-------------"
}

# The tool must have closed every handle on the stick's nodes by its result.
expect_no_leaked_handle() {
    grep -q '^HANDLES: 0 open' "$TOOL_OUT" || fail "a handle on the stick was left open"
}

# A time (seconds since boot) by which the tool had printed the whole line $1 first, or
# nothing. /proc/uptime counts whole hundredths: the line was read before its stamp plus
# one hundredth, so whatever the stick logged after that came after the line.
tool_time_of() {
    awk -v want="$1" '{ t = $1; sub(/^[^ ]* /, "") }
        $0 == want { printf "%.3f\n", t + 0.01; exit }' "$TOOL_OUT.timed"
}

# The vendor commands the stick received after $1 and before $2 (seconds since boot).
vendor_commands_between() {
    awk -v from="$1" -v to="$2" '/vendor command 0x/ { t = $(NF - 1) + 0
        if (t > from + 0 && t < to + 0) print }' "$STICK_LOG"
}

# True when seconds $1 come before seconds $2.
earlier() {
    awk -v a="$1" -v b="$2" 'BEGIN { exit !(a + 0 < b + 0) }'
}

# The desktop's side: its automounter, udisksd, and the medium the stick presents.
AUTOMOUNT_LOG=/tmp/automount.log
UDISKS_LOG=/tmp/udisksd.log
MEDIUM=/data/medium.img
MEDIUM_FILE=/data/PARVO.TXT

# Where the stick's first partition is mounted now, or nothing.
stick_mount() {
    nodes=$(stick_nodes) || return 1
    set -- $nodes
    awk -v dev="/dev/${1}1" '$1 == dev { print $2; exit }' /proc/mounts
}

# Waits up to $1 seconds for the desktop to mount the stick's volume; prints where.
wait_for_mount() {
    deadline=$(($(uptime_ms) + $1 * 1000))
    while [ "$(uptime_ms)" -lt "$deadline" ]; do
        where=$(stick_mount)
        [ -n "$where" ] && echo "$where" && return 0
        sleep 0.1
    done
    return 1
}

# When the automounter saw the line matching $1 (a regular expression) first, after
# seconds $2 (default 0).
automount_time_of() {
    awk -v want="$1" -v after="${2:-0}" '$0 ~ want { t = $(NF - 1) + 0
        if (t > after + 0) { print t; exit } }' "$AUTOMOUNT_LOG"
}

# Waits up to $3 seconds for the automounter to report a line matching $1 after seconds
# $2; prints when it saw it.
wait_for_automount_report() {
    deadline=$(($(uptime_ms) + $3 * 1000))
    while [ "$(uptime_ms)" -lt "$deadline" ]; do
        seen=$(automount_time_of "$1" "$2")
        [ -n "$seen" ] && echo "$seen" && return 0
        sleep 0.1
    done
    return 1
}

# What the desktop's logs said from here on: the scenarios before this one left theirs.
# Sets MARKED_AT (seconds since boot) for the automounter's times.
mark_desktop_logs() {
    MARKED_AT=$(cut -d' ' -f1 /proc/uptime)
    UDISKS_LINES_BEFORE=$(wc -l <"$UDISKS_LOG")
}

# udisksd's lines since mark_desktop_logs.
udisks_log_since_mark() {
    tail -n +$((UDISKS_LINES_BEFORE + 1)) "$UDISKS_LOG"
}

# The file on the volume must be the one made with the medium.
expect_medium_file_intact() {
    cmp -s "$1/PARVO.TXT" "$MEDIUM_FILE" || fail "PARVO.TXT on $1 is not the medium's file"
    echo "PARVO.TXT intact: $(md5sum <"$1/PARVO.TXT" | cut -d' ' -f1)"
}

# The desktop's automounter: our stand-in, started by init, or Debian's udiskie in its
# place. udiskie runs as the user with no tray, no notifications, no password prompt, no
# file manager and no configuration; its lines go to $UDISKIE_LOG with the time since boot
# before each. The stand-in then only watches the mount table (its "mounts:" lines, which
# the scenarios time things by), appending to $AUTOMOUNT_LOG.
UDISKIE_LOG=/tmp/udiskie.log
AUTOMOUNT_PID_FILE=/run/parvo-automount.pid
UDISKIE_PID_FILE=/tmp/udiskie.pid

# Ends the process whose pid file is $1, waiting up to five seconds for it.
end_desktop_process() {
    [ -s "$1" ] || return 0
    pid=$(cat "$1")
    rm -f "$1"
    kill "$pid" 2>/dev/null
    tries=0
    while process_runs "$pid" && [ $tries -lt 50 ]; do
        tries=$((tries + 1))
        sleep 0.1
    done
    process_runs "$pid" && kill -KILL "$pid" 2>/dev/null
    return 0
}

# Starts the stand-in with the given options in a session of its own, so that it outlives
# the scenario that started it, and waits until it watches.
start_automounter() {
    lines_before=$(grep -c '^automount: watching' "$AUTOMOUNT_LOG")
    setsid su -s /bin/sh "$TOOL_USER" -c "exec parvo-automount $*" >>"$AUTOMOUNT_LOG" 2>&1 &
    echo $! >"$AUTOMOUNT_PID_FILE"
    tries=0
    until [ "$(grep -c '^automount: watching' "$AUTOMOUNT_LOG")" -gt "$lines_before" ]; do
        tries=$((tries + 1))
        [ $tries -lt 100 ] || fail "the automounter did not start again"
        sleep 0.1
    done
}

# Puts udiskie in the stand-in's place and waits until it is connected to udisks2 (its
# --verbose output says so, with the daemon's version and keyfile support, as the last
# step before it watches).
use_udiskie() {
    end_desktop_process "$AUTOMOUNT_PID_FILE"
    start_automounter --watch-only
    : >"$UDISKIE_LOG"
    { su -s /bin/sh "$TOOL_USER" -c "echo \$\$ >$UDISKIE_PID_FILE; PYTHONUNBUFFERED=1 exec udiskie \
        --no-tray --no-notify --no-password-prompt --no-file-manager --no-terminal \
        --no-config --verbose" 2>&1; echo "udiskie ended: status $?"; } |
        stamp_lines >>"$UDISKIE_LOG" &
    tries=0
    until [ -s "$UDISKIE_PID_FILE" ] && grep -q 'Keyfile support:' "$UDISKIE_LOG"; do
        tries=$((tries + 1))
        if [ $tries -ge 300 ] || grep -q 'udiskie ended' "$UDISKIE_LOG"; then
            cat "$UDISKIE_LOG"
            fail "udiskie did not start"
        fi
        sleep 0.1
    done
    echo "udiskie runs as $TOOL_USER (pid $(cat "$UDISKIE_PID_FILE"))"
}

# Ends udiskie and gives the stand-in back its mounting, as init started it.
use_stand_in() {
    end_desktop_process "$UDISKIE_PID_FILE"
    end_desktop_process "$AUTOMOUNT_PID_FILE"
    start_automounter
}

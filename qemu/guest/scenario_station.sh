#!/bin/sh
# parvo-station updates four sticks at once, each on a bus of its own and known by its USB
# port path. One answers the EF64 main checksum with CHECK CONDITION and must end in FAIL;
# one is pulled in the middle of programming and, back at the same port, must be carried
# on to PASS; the other two PASS. Each stick's own flash must agree with its result, the
# events must follow their schema, the four updates must be under way at the same moment,
# and no handle on a stick may be open at its result or left at the end. Before that the
# same program updates one stick alone and then four without faults, in turn, three times:
# the figures set four at once against one, and the station's CPU time against its wall
# time.
. /scenarios/common.sh
. /scenarios/station_sticks.sh
trap stop_station_sticks EXIT

STATION_JSON=/tmp/station.json
STATION_ERR=/tmp/station.err
STATION_TIME=/tmp/station.time
STATION_HANDLES=/tmp/station.handles
HANDLE_WATCH=/usr/bin/libparvo_handle_watch.so
PULLED=11
CHECKSUM_FAULT=10

# The value of a string or number field of one JSON Lines object (no escaped quotes in it).
JSON_AWK='
function field(line, name,   re, v) {
    re = "\"" name "\":(\"[^\"]*\"|-?[0-9.]+|true|false|null)"
    if (!match(line, re)) return ""
    v = substr(line, RSTART + length(name) + 3, RLENGTH - length(name) - 3)
    gsub(/^"|"$/, "", v)
    return v
}
# "2030-01-02T03:04:05.678Z" as seconds since the epoch.
function epoch(t,   y, m, d, era, yoe, doy, doe) {
    y = substr(t, 1, 4) + 0; m = substr(t, 6, 2) + 0; d = substr(t, 9, 2) + 0
    if (m <= 2) y--
    era = int(y / 400); yoe = y - era * 400
    doy = int((153 * (m > 2 ? m - 3 : m + 9) + 2) / 5) + d - 1
    doe = yoe * 365 + int(yoe / 4) - int(yoe / 100) + doy
    return (era * 146097 + doe - 719468) * 86400 + substr(t, 12, 2) * 3600 + \
        substr(t, 15, 2) * 60 + substr(t, 18, 6)
}'

# The guest's CPU counters (/proc/stat's first line) and every process's own
# (/proc/PID/stat), to tell afterwards where the guest's two CPUs went during a run.
cpu_snapshot() {
    { head -n 1 /proc/stat; cat /proc/[0-9]*/stat 2>/dev/null; } >"$1"
}

# The guest's CPU counters every half second while a run goes on (cpu_sampling_start and
# cpu_sampling_stop around it), to tell whether its two CPUs were saturated and when.
CPU_SAMPLER=
cpu_sampling_start() {
    while :; do
        read -r line </proc/stat
        echo "$line"
        sleep 0.5
    done >/tmp/station.cpu.samples &
    CPU_SAMPLER=$!
}
cpu_sampling_stop() {
    [ -n "$CPU_SAMPLER" ] && kill "$CPU_SAMPLER" 2>/dev/null && wait "$CPU_SAMPLER" 2>/dev/null
    CPU_SAMPLER=
    awk '{ busy = $2 + $3 + $4 + $7 + $8 + $9; all = busy + $5 + $6
           if (NR > 1 && all > last_all) line = line sprintf(" %d", 100 * (busy - last_busy) / (all - last_all))
           last_busy = busy; last_all = all }
        END { print "guest CPUs busy each half second (%):" line }' /tmp/station.cpu.samples
}

# Where the CPU went between two snapshots: the guest's CPUs as a whole, and the ten
# processes and kernel threads beside the program measured that took most.
cpu_profile() {
    awk '
        FNR == 1 && $1 == "cpu" { n = FILENAME == ARGV[1] ? 0 : 1
            for (i = 2; i <= 9; i++) cpu[n, i] = $i; next }
        { # The name may hold blanks: the fields are counted from its closing parenthesis.
          line = $0; name = substr(line, index(line, "(") + 1); name = substr(name, 1, index(name, ")") - 1)
          rest = substr(line, index(line, ") ") + 2); split(rest, f, " ")
          t = f[12] + f[13]; key = $1 " " name
          if (FILENAME == ARGV[1]) before[key] = t; else { after[key] = t; names[key] = 1 } }
        END {
            for (i = 2; i <= 9; i++) { d[i] = cpu[1, i] - cpu[0, i]; total += d[i] }
            if (total <= 0) exit
            printf "guest CPUs over the run: %.0f %% busy (user %.0f %%, system %.0f %%, irq %.0f %%, idle %.0f %%, of %.1f CPU-s)\n",
                100 * (total - d[5] - d[6]) / total, 100 * (d[2] + d[3]) / total, 100 * d[4] / total,
                100 * (d[7] + d[8]) / total, 100 * (d[5] + d[6]) / total, total / 100
            for (key in names) { dt = after[key] - (key in before ? before[key] : 0); if (dt > 0) share[key] = dt }
            for (k = 0; k < 10; k++) { best = ""; for (key in share) if (best == "" || share[key] > share[best]) best = key
                if (best == "") break
                printf "  %-36s %.2f s\n", best, share[best] / 100; delete share[best] } }' "$1" "$2"
}

# The station's threads, from the handle watch's log (the main thread, the discovery thread
# it starts, the engines the discovery starts, the closers the engines start), and each
# port's road through its phases.
station_profile() {
    awk '$1 == "thread" { n++; tid[n] = $3; parent[$3] = $4; pid = $2
            what[n] = sprintf("user %s s, system %s s; %d opens (%d in /sys), %d ioctl, %d poll;",
                $5, $6, $7, $8, $9, $10)
            for (i = 11; i <= NF; i++) what[n] = what[n] " " $i }
        END { for (i = 1; i <= n; i++) { p = parent[tid[i]]
                role = p == 0 ? "main" : p == pid ? "discovery" : parent[p] == pid ? "engine" : "closer"
                printf "  station thread %s (%s): %s\n", tid[i], role, what[i] } }' \
        "$STATION_HANDLES" 2>/dev/null
    # Each port's road in seconds from the station's start: its phases and its proof.
    awk "$JSON_AWK"'field($0, "event") == "station" { t0 = epoch(field($0, "time")) }
        field($0, "port") == "" { next }
        { e = field($0, "event"); p = field($0, "port"); w = ""
          if (e == "phase" && field($0, "phase") != last[p]) w = last[p] = field($0, "phase")
          else if (e == "result") w = field($0, "result")
          else if (e == "after") w = "after"
          else if (e == "status" && field($0, "status") != "") w = "(" field($0, "status") ")"
          if (w != "") road[p] = road[p] sprintf(" %s %.2f,", w, epoch(field($0, "time")) - t0) }
        END { for (p in road) print "  road of " p ":" road[p] }' "$STATION_JSON"
}

# Each stick's side of the same road, from its log, in seconds from the station's start:
# when it unplugged for a restart, came back, and took its first vendor command after it.
stick_roads() {
    local udc
    for udc in "$@"; do
        awk -v t0="$STATION_T0" -v udc="$udc" '
            { t = $(NF - 1) - t0 } t < 0 { next }
            / unplugged at / { road = road sprintf(" unplugged %.2f,", t); first = 1 }
            / plugged in as / { road = road sprintf(" back %.2f,", t) }
            / vendor command / && first { road = road sprintf(" first command %.2f,", t); first = 0 }
            END { print "  stick on dummy_udc." udc ":" road }' "$(station_stick_log "$udc")"
    done
}

# Runs the station as the user on the sticks of the given UDCs, --count of them, with the
# handle watch preloaded and its times taken; STATION_STATUS, STATION_WALL (s) and
# STATION_CPU (s) say how it went.
run_station() {
    local ports udc udcs
    udcs=$*
    ports=
    for udc in "$@"; do
        ports="$ports --port $(port_of_udc "$udc")"
    done
    rm -f "$STATION_JSON" "$STATION_ERR" "$STATION_TIME" "$STATION_HANDLES"
    echo "parvo-station --headless $FIRMWARE --json --count $# --tick-ms 250 --wait 60$ports"
    cpu_snapshot /tmp/station.cpu.before
    cpu_sampling_start
    STATION_T0=$(cut -d' ' -f1 /proc/uptime)
    as_user "PARVO_HANDLE_LOG=$STATION_HANDLES LD_PRELOAD=$HANDLE_WATCH \
        exec time -f '%e %U %S' -o $STATION_TIME parvo-station --headless $FIRMWARE --json \
        --count $# --tick-ms 250 --wait 60$ports" >"$STATION_JSON" 2>"$STATION_ERR"
    STATION_STATUS=$?
    cpu_snapshot /tmp/station.cpu.after
    CPU_SAMPLES=$(cpu_sampling_stop)
    set -- $(tail -n 1 "$STATION_TIME")
    STATION_WALL=$1
    STATION_CPU=$(awk -v u="$2" -v s="$3" 'BEGIN { printf "%.2f", u + s }')
    STATION_CPU_SPLIT="user $2 s, system $3 s"
    # Every event but the progress ones (they come by the hundred) when STATION_SHOW is
    # "all", else the results and the summary, shortened.
    if [ "${STATION_SHOW:-}" = all ]; then
        grep -v '"event":"progress"' "$STATION_JSON"
    else
        awk "$JSON_AWK"'field($0, "event") == "result" {
                print "result", field($0, "port"), field($0, "serial"), field($0, "result"),
                    field($0, "elapsedMs") " ms" }
            field($0, "event") == "summary" || field($0, "event") == "error" ||
                field($0, "event") == "note" { print }' "$STATION_JSON"
    fi
    echo "($(grep -c '"event":"progress"' "$STATION_JSON") progress events; exit status" \
        "$STATION_STATUS; ${STATION_WALL} s, CPU ${STATION_CPU} s: $STATION_CPU_SPLIT)"
    cpu_profile /tmp/station.cpu.before /tmp/station.cpu.after
    echo "$CPU_SAMPLES"
    station_profile
    stick_roads $udcs
    if [ -s "$STATION_ERR" ]; then
        echo "--- standard error ---"
        tail -n 20 "$STATION_ERR"
    fi
}

# Waits up to twenty seconds for each stick that PASSed to come back running its new
# firmware (the station may end before the stick's last restart), then ends every stick,
# so that each log ends with what its flash held last.
finish_sticks() {
    local deadline udc
    deadline=$(($(uptime_ms) + 20000))
    for udc in "$@"; do
        [ "$(result_of "$udc")" = PASS ] || continue
        while [ "$(stick_flash "$udc")" != "$FLASH_UPDATED" ] && [ "$(uptime_ms)" -lt "$deadline" ]; do
            sleep 0.1
        done
    done
    stop_station_sticks
}

# The result events for the stick on dummy_udc.N's port, one word each.
result_of() {
    awk -v port="$(port_of_udc "$1")" "$JSON_AWK"'
        field($0, "event") == "result" && field($0, "port") == port { print field($0, "result") }' \
        "$STATION_JSON" | tr '\n' ' ' | sed 's/ $//'
}

# What every run must show, for sticks on the given UDCs whose expected results are in
# EXPECTED ("N PASS" lines): the events valid, one result for each stick and none for any
# other port, each stick's serial on its row, planned as an upgrade and a PASS reported
# with the file's version, its flash as its result says, and no handle open at its result
# or left at the end.
judge_run() {
    local udc want got serial flash ports
    grep -v '^{.*}$' "$STATION_JSON" | head -n 3 | grep . &&
        fail "the station wrote lines other than JSON objects on its standard output"
    grep -v '"schema":1[,}]' "$STATION_JSON" | head -n 3 | grep . &&
        fail "events without \"schema\":1"
    parvo-station --check-events "$STATION_JSON" ||
        fail "parvo-station --check-events refused the events"
    [ "$(tail -n 1 "$STATION_JSON" | awk "$JSON_AWK"'{ print field($0, "event") }')" = summary ] ||
        fail "the last event is not the summary"

    ports=
    while read -r udc want; do
        ports="$ports $(port_of_udc "$udc")"
        got=$(result_of "$udc")
        [ "$got" = "$want" ] ||
            fail "port $(port_of_udc "$udc") (dummy_udc.$udc) has the results \"$got\", not $want"
        # The row carries the stick's serial (application or OTA: both end alike).
        serial=$(station_serial "$udc")
        awk -v port="$(port_of_udc "$udc")" -v tail="${serial#"${serial%????}"}" "$JSON_AWK"'
            field($0, "event") == "result" && field($0, "port") == port {
                s = field($0, "serial"); exit !(substr(s, length(s) - 3) == tail) }' \
            "$STATION_JSON" || fail "the result on $(port_of_udc "$udc") does not carry the serial of $serial"
        # Each stick older than the file, and a PASS reported with the file's version.
        awk -v port="$(port_of_udc "$udc")" -v want="$want" "$JSON_AWK"'
            field($0, "port") != port { next }
            field($0, "event") == "plan" { plans++; if (field($0, "plan") != "upgrade") other = $0 }
            field($0, "ef64After") != "" { after = field($0, "ef64After") }
            END { if (!plans || other != "") { print "plan: " (other != "" ? other : "none"); exit 1 }
                  if (want == "PASS" && after != "100.2.0.0") { print "ef64After: " after; exit 1 } }' \
            "$STATION_JSON" || fail "$serial was not planned as an upgrade or not reported as one"
        # The stick's own word: a PASS runs the file's firmware from a verified EF64 after its
        # restart, a FAIL does not.
        flash=$(stick_flash "$udc")
        if [ "$want" = PASS ] && [ "$flash" != "$FLASH_UPDATED" ]; then
            fail "$serial PASSed but its flash holds: $flash"
        elif [ "$want" = FAIL ] && [ "$flash" = "$FLASH_UPDATED" ]; then
            fail "$serial FAILed but runs the new firmware"
        fi
        echo "$serial on $(port_of_udc "$udc"): $want, flash: $flash"
    done <<EOF
$EXPECTED
EOF
    awk -v ports="$ports" "$JSON_AWK"'
        BEGIN { n = split(ports, p, " "); for (i = 1; i <= n; i++) known[p[i]] = 1 }
        field($0, "event") == "result" && !(field($0, "port") in known) {
            print "a result on another port: " $0; bad = 1 }
        END { exit bad }' "$STATION_JSON" || fail "the station reported a port it was not given"
    judge_handles $ports
}

# The handle watch's log against the events: the station must have opened each port's
# stick (else the watch saw nothing and proves nothing), held no handle on a port's stick
# at that port's result, and closed every handle before it ended. The Linux adapter closes
# on a thread of its own, so a close may begin up to half a second after the result.
judge_handles() {
    awk -v ports="$*" "$JSON_AWK"'
        # The port from the sysfs path of the node: the component before its interface.
        function port_of(path,   n, c, i) {
            n = split(path, c, "/")
            for (i = 2; i <= n; i++) if (c[i] ~ /^[0-9]+-[0-9.]+:[0-9]+\.[0-9]+$/) return c[i - 1]
            return "?"
        }
        FILENAME != handles && field($0, "event") == "result" { at[field($0, "port")] = epoch(field($0, "time")) }
        FILENAME == handles && $1 == "open" { key = $3 " " $4; opened[key] = $2; port[key] = port_of($6)
            node[key] = $5; seen[port[key]]++ }
        FILENAME == handles && $1 == "close" { key = $3 " " $4
            if (key in opened) { span[++spans] = port[key] " " opened[key] " " $2 " " node[key]; delete opened[key] } }
        FILENAME == handles && $1 == "exit" { exited = 1 }
        FILENAME == handles && $1 == "left" { print "left open at the end: " $0; bad = 1 }
        END {
            if (!exited) { print "the handle watch saw no end of the station"; bad = 1 }
            for (key in opened) span[++spans] = port[key] " " opened[key] " never " node[key]
            n = split(ports, p, " ")
            for (i = 1; i <= n; i++) if (!seen[p[i]]) { print "no handle on " p[i] " was ever opened"; bad = 1 }
            for (i = 1; i <= spans; i++) {
                split(span[i], s, " ")
                if (!(s[1] in at)) continue
                if (s[2] + 0 < at[s[1]] && (s[3] == "never" || s[3] + 0 > at[s[1]] + 0.5)) {
                    printf "%s open on %s at its result (%.3f): opened %.3f, closed %s\n", s[4], s[1],
                        at[s[1]], s[2], s[3]; bad = 1
                }
            }
            exit bad
        }' handles="$STATION_HANDLES" "$STATION_JSON" "$STATION_HANDLES" ||
        fail "the station's handles on the sticks (above)"
    echo "handles: $(grep -c '^open ' "$STATION_HANDLES") opened on the sticks, none open at a" \
        "result, none left at the end"
}

# From the sticks' own logs: each update from the stick's restart into its loader (its
# first unplug) to the last command the loader ran (the jump to the new code, or the last
# checksum of one that failed). Every update must have begun before any ended.
judge_overlap() {
    local udc
    for udc in "$@"; do
        awk -v udc="$udc" '/ unplugged at / && !begun { begun = $(NF - 1) }
            / vendor command 0x5(6|8|9) / { ended = $(NF - 1) }
            END { print udc, begun, ended }' "$(station_stick_log "$udc")"
    done >/tmp/station.intervals
    awk '$2 == "" || $3 == "" { print "dummy_udc." $1 " never restarted or never checked"; bad = 1 }
        NR == 1 || $2 > last_begun { last_begun = $2 }
        NR == 1 || $3 < first_ended { first_ended = $3 }
        END { if (bad) exit 1
              if (last_begun >= first_ended) {
                  printf "the last update began at %.3f s, after the first ended at %.3f s\n",
                      last_begun, first_ended; exit 1 }
              printf "all under way at once from %.3f s to %.3f s\n", last_begun, first_ended }' \
        /tmp/station.intervals || fail "the updates were not all under way at the same moment"
}

# The figures: one stick alone and four at once without faults, in turn, three times
# each; their medians are set against each other, and the station's CPU time against its
# wall time in the runs of four. Every run must get through as well.
round=1
while [ $round -le 3 ]; do
    echo "== round $round: one stick alone"
    start_station_stick 9
    wait_for_station_sticks 9
    run_station 9
    [ "$STATION_STATUS" -eq 0 ] || fail "one stick: exit status $STATION_STATUS, not 0"
    finish_sticks 9
    EXPECTED="9 PASS"
    judge_run
    echo "$STATION_WALL" >>/tmp/station.one

    # The same road through the single-stick tool, to the same end: the stick back in its
    # new code and checked.
    echo "== round $round: one stick alone, parvo-headless --until current"
    start_station_stick 9
    wait_for_station_sticks 9
    cpu_snapshot /tmp/station.cpu.before
    cpu_sampling_start
    as_user "exec time -f '%e %U %S' -o $STATION_TIME parvo-headless --file $FIRMWARE \
        --tick-ms 250 --timeout 60 --until current" >/tmp/headless.out 2>&1
    HEADLESS_STATUS=$?
    cpu_snapshot /tmp/station.cpu.after
    cpu_sampling_stop
    set -- $(tail -n 1 "$STATION_TIME")
    echo "(exit status $HEADLESS_STATUS; $1 s, CPU user $2 s, system $3 s)"
    echo "$1 $2 $3" >>/tmp/station.headless
    cpu_profile /tmp/station.cpu.before /tmp/station.cpu.after
    [ "$HEADLESS_STATUS" -eq 0 ] || { tail -n 20 /tmp/headless.out; fail "parvo-headless: exit status $HEADLESS_STATUS"; }
    finish_sticks 9

    echo "== round $round: four sticks without faults"
    for udc in 9 10 11 12; do
        start_station_stick "$udc"
    done
    wait_for_station_sticks 9 10 11 12
    run_station 9 10 11 12
    [ "$STATION_STATUS" -eq 0 ] || fail "four sticks: exit status $STATION_STATUS, not 0"
    finish_sticks 9 10 11 12
    EXPECTED="9 PASS
10 PASS
11 PASS
12 PASS"
    judge_run
    judge_overlap 9 10 11 12
    echo "$STATION_WALL $STATION_CPU" >>/tmp/station.four
    round=$((round + 1))
done

echo "== four sticks, one with a checksum fault and one pulled"
start_station_stick 9
start_station_stick "$CHECKSUM_FAULT" --check-condition-on 0x58
start_station_stick "$PULLED" --pull-on 0x5a --pull-for 3
start_station_stick 12
wait_for_station_sticks 9 10 11 12
STATION_SHOW=all run_station 9 10 11 12
[ "$STATION_STATUS" -eq 1 ] || fail "a FAIL among four: exit status $STATION_STATUS, not 1"
finish_sticks 9 10 11 12
grep -q 'CHECK CONDITION injected on vendor command 0x58' "$(station_stick_log "$CHECKSUM_FAULT")" ||
    fail "the checksum fault never came into play"
grep -q 'pulled out in the middle of a command' "$(station_stick_log "$PULLED")" ||
    fail "the pulled stick was never pulled"
EXPECTED="9 PASS
$CHECKSUM_FAULT FAIL
$PULLED PASS
12 PASS"
judge_run
judge_overlap 9 10 11 12
# The pulled stick's row: removed in the middle, then carried on to its PASS.
awk -v port="$(port_of_udc "$PULLED")" "$JSON_AWK"'
    field($0, "port") != port { next }
    field($0, "event") == "phase" && field($0, "phase") == "removed" { removed = 1 }
    field($0, "event") == "result" { result = field($0, "result"); after = removed }
    END { exit !(after && result == "PASS") }' "$STATION_JSON" ||
    fail "the pulled stick on $(port_of_udc "$PULLED") did not show removed and then PASS"
awk "$JSON_AWK"'field($0, "event") == "summary" {
        exit !(field($0, "pass") == 3 && field($0, "fail") == 1) }' "$STATION_JSON" ||
    fail "the summary does not count three PASS and one FAIL"
echo "station: four sticks with a checksum fault and a pull in $STATION_WALL s, CPU $STATION_CPU s"

# The medians of the three rounds.
median() {
    sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}
ONE_WALL=$(median </tmp/station.one)
FOUR_WALL=$(cut -d' ' -f1 /tmp/station.four | median)
FOUR_CPU_SHARE=$(awk '{ print 100 * $2 / $1 }' /tmp/station.four | median)
echo "parvo-headless --until current, one stick: $(awk '{ printf "%s s (CPU %.2f s) ", $1, $2 + $3 }' /tmp/station.headless)"
echo "station: one stick $(tr '\n' ' ' </tmp/station.one)s; four sticks" \
    "$(cut -d' ' -f1 /tmp/station.four | tr '\n' ' ')s, CPU $(cut -d' ' -f2 /tmp/station.four | tr '\n' ' ')s"
awk -v four="$FOUR_WALL" -v one="$ONE_WALL" -v cpu="$FOUR_CPU_SHARE" 'BEGIN {
    printf "station: four sticks %.2f s, one stick %.2f s, ratio %.2f (target ≤ 1.25)\n",
        four, one, four / one
    printf "station: CPU %.1f %% of wall (target < 5 %%)\n", cpu }'

# The station's sticks: several parvo-usb-stick programs at once, each on a UDC of its own
# (dummy_udc.9 to 12), so each sits on a bus of its own under a port path of its own;
# sourced after common.sh, not run. A stick is named by its UDC's number.
#
#   start_station_stick N [OPTION]...   the stick at power-on on dummy_udc.N, its log in
#                                       /tmp/stick-N.log; the options go to the stick
#   wait_for_station_sticks N...        their disks there, granted to the user, and udev's
#                                       view of each matching its port and serial
#   port_of_udc N, disk_on_port PORT, station_serial N
#   stick_flash N                       what the stick's flash held last, as it logged it
#   stop_station_sticks                 ends every one and waits for their disks to go

STATION_STICK_PIDS=
STATION_STICK_UDCS=
# What a stick holds after a good update: the file's firmware, run from a verified EF64.
FLASH_UPDATED="code application, EF64 100.2.0.0 verifies, info verifies"

# Its own serial, whose last four characters its OTA code reports too.
station_serial() {
    printf 'PARVOST%05d' "$1"
}

station_stick_log() {
    echo "/tmp/stick-$1.log"
}

# The path of the only port under dummy_hcd.N's root hub ("10-1"), whether a stick is on
# it or not: dummy_udc.N is wired to dummy_hcd.N.
port_of_udc() {
    local busnum
    busnum=$(cat /sys/devices/platform/dummy_hcd."$1"/usb*/busnum 2>/dev/null)
    [ -n "$busnum" ] && echo "$busnum-1"
}

# "sdX sgN" of the disk whose USB device is on port $1, or nothing.
disk_on_port() {
    local block device sg
    for block in /sys/block/sd*; do
        [ -e "$block" ] || continue
        device=$(readlink -f "$block/device")
        case $device in
        */"$1"/"$1":*) ;;
        *) continue ;;
        esac
        sg=$(ls "$device/scsi_generic" 2>/dev/null | head -n 1)
        [ -n "$sg" ] && echo "${block##*/} $sg" && return 0
    done
    return 1
}

start_station_stick() {
    local udc=$1
    shift
    parvo-usb-stick $STICK_AT_POWER_ON --udc "dummy_udc.$udc" --serial "$(station_serial "$udc")" \
        "$@" >"$(station_stick_log "$udc")" 2>&1 &
    STATION_STICK_PIDS="$STATION_STICK_PIDS $!"
    STATION_STICK_UDCS="$STATION_STICK_UDCS $udc"
}

# True while a USB device is on the port of any of the given UDCs.
station_ports_taken() {
    local udc
    for udc in "$@"; do
        [ -e "/sys/bus/usb/devices/$(port_of_udc "$udc")" ] && return 0
    done
    return 1
}

wait_for_station_sticks() {
    local deadline udc port nodes disk sg node owner properties serial missing
    deadline=$(($(uptime_ms) + 30000))
    while :; do
        missing=
        for udc in "$@"; do
            port=$(port_of_udc "$udc") && disk_on_port "$port" >/dev/null || missing="$missing $udc"
        done
        [ -z "$missing" ] && break
        if [ "$(uptime_ms)" -ge "$deadline" ]; then
            for udc in $missing; do
                cat "$(station_stick_log "$udc")"
            done
            fail "no disk within 30 s of the sticks on dummy_udc.${missing# }"
        fi
        sleep 0.1
    done
    udevadm settle --timeout=10
    for udc in "$@"; do
        port=$(port_of_udc "$udc")
        set -- $(disk_on_port "$port")
        disk=$1
        sg=$2
        serial=$(station_serial "$udc")
        for node in "/dev/$disk" "/dev/$sg"; do
            has_uaccess_tag "$node" || fail "$node is not tagged uaccess by our udev rule"
            owner=$(stat -c %U "$node")
            [ "$owner" = "$TOOL_USER" ] || fail "$node belongs to $owner, not to $TOOL_USER"
        done
        # udev must see the same stick on the same port as sysfs.
        properties=$(udevadm info --query=property --name="/dev/$disk")
        echo "$properties" | grep -q "^DEVPATH=.*/$port/$port:" ||
            fail "udev does not place /dev/$disk under port $port"
        echo "$properties" | grep -q "^ID_PATH=platform-dummy_hcd\.$udc-usb-" ||
            fail "udev does not place /dev/$disk under dummy_hcd.$udc"
        echo "$properties" | grep -q "^ID_SERIAL_SHORT=$serial\$" ||
            fail "udev does not give /dev/$disk the serial $serial"
        echo "stick $serial on dummy_udc.$udc: port $port, /dev/$disk and /dev/$sg, granted to $TOOL_USER"
    done
}

stick_flash() {
    awk '/^parvo-usb-stick: flash/ { sub(/^[^:]*: flash[^:]*: /, ""); last = $0 }
        END { print last }' "$(station_stick_log "$1")"
}

stop_station_sticks() {
    local pid pids udcs deadline
    [ -n "$STATION_STICK_PIDS" ] || return 0
    udevadm settle --timeout=10
    pids=$STATION_STICK_PIDS
    udcs=$STATION_STICK_UDCS
    STATION_STICK_PIDS=
    STATION_STICK_UDCS=
STATION_STICK_UDCS=
    # TERM to all at once: each unplugs on its own.
    for pid in $pids; do
        kill "$pid" 2>/dev/null
    done
    for pid in $pids; do
        end_gadget "$pid"
    done
    deadline=$(($(uptime_ms) + 10000))
    while station_ports_taken $udcs && [ "$(uptime_ms)" -lt "$deadline" ]; do
        sleep 0.1
    done
    udevadm settle --timeout=10
}

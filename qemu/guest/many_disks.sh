# Many disks beside the stick, for the scenarios that measure the tool among them; sourced,
# not run. add_many_disks makes them once per boot and they stay: 64 USB disks (eight
# gadgets of the kernel's own mass-storage function, eight LUNs each, on dummy_udc.1 to
# dummy_udc.8) and four that are not USB (two scsi_debug disks, two null_blk devices).
#
#   add_many_disks               makes what is missing, waits for every disk and udevd,
#                                prints one line with the counts and the time it took
#   many_usb_disks               "sdX sgN SERIAL LUN" for each of those USB disks
#   other_disks                  "sdX sgN" (scsi_debug) and "nullbN -" (null_blk)
#   count_many_usb_disks, count_other_disks
#
# Only gadgets of the kernel's own ID 1d6b:0104 count as the many USB disks, so the
# stick (and any foreign stick) is never among them. The limit for the wait is
# MANY_DISKS_WAIT seconds (guest time).

MANY_DISKS_GADGETS=8
MANY_DISKS_LUNS=8
MANY_USB_DISKS=$((MANY_DISKS_GADGETS * MANY_DISKS_LUNS))
MANY_DISKS_USB_ID=1d6b:0104
OTHER_SCSI_DISKS=2
OTHER_BLOCK_DISKS=2
OTHER_DISKS=$((OTHER_SCSI_DISKS + OTHER_BLOCK_DISKS))
MANY_DISKS_BACKING=/tmp/disks
MANY_DISKS_WAIT=${MANY_DISKS_WAIT:-90}

many_disks_ms() {
    awk '{printf "%d\n", $1 * 1000}' /proc/uptime
}

# The serial number of gadget $1 (1 to 8): its own, so that udev's ID_SERIAL tells the
# disks apart.
many_disks_serial() {
    printf 'MANYDISKS%03d' "$1"
}

many_usb_disks() {
    local block device usb vendor product sg serial
    for block in /sys/block/sd*; do
        [ -e "$block" ] || continue
        device=$(readlink -f "$block/device")
        # The disk's own USB device is the first one above it.
        usb=$device
        while [ -n "$usb" ] && [ "$usb" != /sys ] && [ ! -e "$usb/idVendor" ]; do
            usb=${usb%/*}
        done
        [ -e "$usb/idVendor" ] || continue
        read -r vendor <"$usb/idVendor"
        read -r product <"$usb/idProduct"
        [ "$vendor:$product" = "$MANY_DISKS_USB_ID" ] || continue
        sg=$(ls "$device/scsi_generic" 2>/dev/null)
        [ -n "$sg" ] || continue
        read -r serial <"$usb/serial"
        echo "${block##*/} $sg $serial ${device##*:}"
    done
}

other_disks() {
    local block model sg
    for block in /sys/block/sd*; do
        [ -e "$block/device/model" ] || continue
        read -r model <"$block/device/model"
        [ "$model" = scsi_debug ] || continue
        sg=$(ls "$block/device/scsi_generic" 2>/dev/null)
        [ -n "$sg" ] && echo "${block##*/} $sg"
    done
    for block in /sys/block/nullb*; do
        [ -e "$block" ] && echo "${block##*/} -"
    done
}

count_many_usb_disks() {
    many_usb_disks | wc -l
}

count_other_disks() {
    other_disks | wc -l
}

# Gadget $1 on dummy_udc.$1, with its LUNs backed by small files; what exists is kept.
make_disk_gadget() {
    local gadget ms_function lun backing
    gadget=/sys/kernel/config/usb_gadget/many_disks_$1
    mkdir -p "$gadget" || return 1
    echo "0x${MANY_DISKS_USB_ID%:*}" >"$gadget/idVendor"
    echo "0x${MANY_DISKS_USB_ID#*:}" >"$gadget/idProduct"
    mkdir -p "$gadget/strings/0x409"
    many_disks_serial "$1" >"$gadget/strings/0x409/serialnumber"
    echo "parvo-update tests" >"$gadget/strings/0x409/manufacturer"
    echo "Many disks $1" >"$gadget/strings/0x409/product"
    ms_function=$gadget/functions/mass_storage.disks
    mkdir -p "$ms_function" || return 1
    lun=0
    while [ $lun -lt $MANY_DISKS_LUNS ]; do
        # lun.0 comes with the function.
        mkdir -p "$ms_function/lun.$lun" || return 1
        backing=$MANY_DISKS_BACKING/gadget$1.lun$lun
        if [ ! -e "$backing" ]; then
            dd if=/dev/zero of="$backing" bs=64k count=1 2>/dev/null || return 1
        fi
        if [ -z "$(cat "$ms_function/lun.$lun/file")" ]; then
            # A removable disk is polled for its medium every two seconds; 64 of them
            # would keep the emulated CPUs busy with nothing to find.
            echo 0 >"$ms_function/lun.$lun/removable"
            echo "$backing" >"$ms_function/lun.$lun/file" || return 1
        fi
        lun=$((lun + 1))
    done
    mkdir -p "$gadget/configs/c.1/strings/0x409"
    echo "disks" >"$gadget/configs/c.1/strings/0x409/configuration"
    [ -e "$gadget/configs/c.1/mass_storage.disks" ] ||
        ln -s "$ms_function" "$gadget/configs/c.1/" || return 1
    if [ -z "$(cat "$gadget/UDC")" ]; then
        echo "dummy_udc.$1" >"$gadget/UDC" || return 1
    fi
}

# What is missing, for the message of a wait that ran out.
report_missing_disks() {
    local i serial missing lun
    many_usb_disks >/tmp/many_disks.found
    i=1
    while [ $i -le $MANY_DISKS_GADGETS ]; do
        serial=$(many_disks_serial $i)
        missing=
        lun=0
        while [ $lun -lt $MANY_DISKS_LUNS ]; do
            grep -q " $serial $lun\$" /tmp/many_disks.found || missing="$missing $lun"
            lun=$((lun + 1))
        done
        [ -z "$missing" ] ||
            echo "many disks: gadget $i (dummy_udc.$i, serial $serial) has no disk with an sg node for LUN$missing"
        i=$((i + 1))
    done
    echo "many disks: not USB: $(other_disks | cut -d' ' -f1 | tr '\n' ' ')(want" \
        "$OTHER_SCSI_DISKS scsi_debug disks with an sg node and $OTHER_BLOCK_DISKS null_blk devices)"
}

add_many_disks() {
    local begun usb others i deadline appeared done_at
    begun=$(many_disks_ms)
    usb=$(count_many_usb_disks)
    others=$(count_other_disks)
    if [ "$usb" -eq $MANY_USB_DISKS ] && [ "$others" -eq $OTHER_DISKS ]; then
        echo "many disks: already there: $usb USB disks and $others others"
        return 0
    fi
    mkdir -p "$MANY_DISKS_BACKING"
    i=1
    while [ $i -le $MANY_DISKS_GADGETS ]; do
        make_disk_gadget $i || {
            echo "many disks: FAILED: could not make and bind gadget $i on dummy_udc.$i"
            return 1
        }
        i=$((i + 1))
    done
    # scsi_debug's two LUNs share its one store; null_blk keeps no data at all.
    if ! grep -q '^scsi_debug ' /proc/modules; then
        insmod /modules/*-scsi_debug.ko dev_size_mb=1 num_tgts=1 max_luns=$OTHER_SCSI_DISKS || {
            echo "many disks: FAILED: could not load scsi_debug"
            return 1
        }
    fi
    if ! grep -q '^null_blk ' /proc/modules; then
        insmod /modules/*-null_blk.ko nr_devices=$OTHER_BLOCK_DISKS gb=1 || {
            echo "many disks: FAILED: could not load null_blk"
            return 1
        }
    fi
    deadline=$((begun + MANY_DISKS_WAIT * 1000))
    until [ "$(count_many_usb_disks)" -eq $MANY_USB_DISKS ] &&
        [ "$(count_other_disks)" -eq $OTHER_DISKS ]; do
        if [ "$(many_disks_ms)" -ge $deadline ]; then
            report_missing_disks
            echo "many disks: FAILED: not every disk came within $MANY_DISKS_WAIT s"
            return 1
        fi
        sleep 0.2
    done
    appeared=$(many_disks_ms)
    udevadm settle --timeout="$MANY_DISKS_WAIT" || {
        echo "many disks: FAILED: udevd did not settle within $MANY_DISKS_WAIT s"
        return 1
    }
    done_at=$(many_disks_ms)
    echo "many disks: $(count_many_usb_disks) USB disks and $(count_other_disks) others" \
        "in $(awk -v ms=$((done_at - begun)) 'BEGIN { printf "%.2f", ms / 1000 }') s" \
        "(all there at $(awk -v ms=$((appeared - begun)) 'BEGIN { printf "%.2f", ms / 1000 }') s," \
        "then udevd settled)"
}

#!/bin/sh
# The stack the other scenarios stand on: every module loaded, configfs mounted, a UDC
# to bind gadgets to, udevd answering, and the desktop's bus with polkit, udisks2 and the
# automounter.
fail() {
    echo "boot: $*"
    exit 1
}
for module in usbcore dummy_hcd libcomposite usb_f_fs usb_storage sd_mod sg fat vfat \
    nls_cp437 nls_ascii usb_f_mass_storage; do
    grep -q "^$module " /proc/modules || fail "module $module is not loaded"
done
# Their disks come only with many_disks.sh.
for module in scsi_debug null_blk; do
    grep -q "^$module " /proc/modules && fail "module $module is loaded at boot"
done
[ -d /sys/kernel/config/usb_gadget ] || fail "configfs has no usb_gadget directory"
# dummy_udc.0 for the stick, 1 to 8 for the many disks, 9 to 12 for the station's sticks.
for udc in 0 1 2 3 4 5 6 7 8 9 10 11 12; do
    [ -e /sys/class/udc/dummy_udc.$udc ] || fail "no dummy_udc.$udc UDC"
done
udevadm control --ping || fail "udevd does not answer"
for name in org.freedesktop.PolicyKit1 org.freedesktop.UDisks2; do
    dbus-send --system --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner "string:$name" | grep -q 'boolean true' ||
        fail "nobody owns $name on the system bus"
done
grep -q '^automount: watching udisks2 as uid 1000 ' /tmp/automount.log ||
    fail "the automounter does not run as tech"
echo "boot: stack ready"

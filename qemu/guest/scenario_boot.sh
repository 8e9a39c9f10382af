#!/bin/sh
# The stack the other scenarios stand on: every module loaded, configfs mounted, a UDC
# to bind gadgets to, udevd answering, and the desktop's bus with polkit, udisks2 and the
# automounter.
fail() {
    echo "boot: $*"
    exit 1
}
for module in usbcore dummy_hcd libcomposite usb_f_fs usb_storage sd_mod sg fat vfat \
    nls_cp437 nls_ascii; do
    grep -q "^$module " /proc/modules || fail "module $module is not loaded"
done
[ -d /sys/kernel/config/usb_gadget ] || fail "configfs has no usb_gadget directory"
[ -e /sys/class/udc/dummy_udc.0 ] || fail "no dummy_udc.0 UDC"
udevadm control --ping || fail "udevd does not answer"
for name in org.freedesktop.PolicyKit1 org.freedesktop.UDisks2; do
    dbus-send --system --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner "string:$name" | grep -q 'boolean true' ||
        fail "nobody owns $name on the system bus"
done
grep -q '^automount: watching udisks2 as uid 1000 ' /tmp/automount.log ||
    fail "the automounter does not run as tech"
echo "boot: stack ready"

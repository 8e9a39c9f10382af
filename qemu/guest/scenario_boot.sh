#!/bin/sh
# The stack the other scenarios stand on: every module loaded, configfs mounted, a UDC
# to bind gadgets to, and udevd answering.
fail() {
    echo "boot: $*"
    exit 1
}
for module in usbcore dummy_hcd libcomposite usb_f_fs usb_storage sd_mod sg; do
    grep -q "^$module " /proc/modules || fail "module $module is not loaded"
done
[ -d /sys/kernel/config/usb_gadget ] || fail "configfs has no usb_gadget directory"
[ -e /sys/class/udc/dummy_udc.0 ] || fail "no dummy_udc.0 UDC"
udevadm control --ping || fail "udevd does not answer"
echo "boot: stack ready"

/*
 * Counts block devices whose DEVTYPE property is disk through one libudev enumeration, adding one
 * for each listed entry that has a name. It returns 0 if the enumeration cannot be created and
 * releases the enumeration before returning.
 */
#include "bare_enumeration.h"

namespace parvo::figures {

std::size_t EnumerateDisksBare(udev* context) {
    udev_enumerate* enumerate = udev_enumerate_new(context);
    if (enumerate == nullptr) {
        return 0;
    }
    udev_enumerate_add_match_subsystem(enumerate, "block");
    udev_enumerate_add_match_property(enumerate, "DEVTYPE", "disk");
    udev_enumerate_scan_devices(enumerate);
    std::size_t count = 0;
    udev_list_entry* entry = nullptr;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumerate)) {
        count += udev_list_entry_get_name(entry) != nullptr ? 1 : 0;
    }
    udev_enumerate_unref(enumerate);
    return count;
}

}  // namespace parvo::figures

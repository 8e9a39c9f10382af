#include "udev_disk_monitor.h"

#include <cstring>

#include "app/orlimb_isp_dlg.h"

namespace parvo::linux_platform {

UdevDiskMonitor::UdevDiskMonitor() : context_(udev_new()) {
    if (!context_) {
        return;
    }
    // Events from udevd, not the kernel: by then the node exists and the rule's uaccess
    // tag has given the user access, so the detection the event starts can open it.
    // The sg node is watched too: udevd may finish it after the disk, and the tool opens it.
    UdevMonitorPtr monitor(udev_monitor_new_from_netlink(context_.get(), "udev"));
    if (!monitor ||
        udev_monitor_filter_add_match_subsystem_devtype(monitor.get(), "block", "disk") < 0 ||
        udev_monitor_filter_add_match_subsystem_devtype(monitor.get(), "scsi_generic", nullptr) <
            0 ||
        udev_monitor_enable_receiving(monitor.get()) < 0) {
        return;
    }
    monitor_ = std::move(monitor);
}

int UdevDiskMonitor::fd() const {
    return monitor_ ? udev_monitor_get_fd(monitor_.get()) : -1;
}

std::vector<unsigned> UdevDiskMonitor::DrainEvents() {
    std::vector<unsigned> events;
    if (!monitor_) {
        return events;
    }
    // The monitor's socket is non-blocking: receive returns null once it is empty.
    while (UdevDevicePtr device{udev_monitor_receive_device(monitor_.get())}) {
        const char* subsystem = udev_device_get_subsystem(device.get());
        const char* type = udev_device_get_devtype(device.get());
        const char* action = udev_device_get_action(device.get());
        const bool disk = type != nullptr && std::strcmp(type, "disk") == 0;
        const bool generic = subsystem != nullptr && std::strcmp(subsystem, "scsi_generic") == 0;
        if (action == nullptr || !(disk || generic)) {
            continue;
        }
        if (std::strcmp(action, "add") == 0) {
            events.push_back(kDeviceArrival);
        } else if (std::strcmp(action, "remove") == 0) {
            events.push_back(kDeviceRemoveComplete);
        }
    }
    return events;
}

}  // namespace parvo::linux_platform

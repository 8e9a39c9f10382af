#include "udev_disk_monitor.h"

#include <dirent.h>

#include <algorithm>
#include <cstring>
#include <string_view>

#include "ports/device_change.h"
#include "udev_disk_enumerator.h"

namespace parvo::linux_platform {

namespace {

// The sys path of the SCSI unit (named host:channel:target:lun) a disk or sg node belongs
// to, read from the node's own path (<unit>/block/sdX, <unit>/scsi_generic/sgN) so that it
// serves a removed node too; empty for a disk of another bus.
std::string ScsiUnitOf(udev_device* device, bool generic) {
    const char* path = udev_device_get_syspath(device);
    if (path == nullptr) {
        return {};
    }
    const std::string_view syspath = path;
    const std::string_view marker = generic ? "/scsi_generic/" : "/block/";
    const std::size_t at = syspath.rfind(marker);
    if (at == std::string_view::npos ||
        syspath.find('/', at + marker.size()) != std::string_view::npos) {
        return {};
    }
    const std::string_view unit = syspath.substr(0, at);
    const std::string_view name = unit.substr(unit.rfind('/') + 1);
    if (std::count(name.begin(), name.end(), ':') != 3) {
        return {};
    }
    return std::string(unit);
}

// Whether sysfs lists an entry under <unit>/<directory>.
bool HasEntry(const std::string& unit, const char* directory) {
    DIR* dir = ::opendir((unit + "/" + directory).c_str());
    if (dir == nullptr) {
        return false;
    }
    bool found = false;
    while (const dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
            found = true;
            break;
        }
    }
    ::closedir(dir);
    return found;
}

}  // namespace

UdevDiskMonitor::UdevDiskMonitor() : context_(udev_new()) {
    if (!context_) {
        return;
    }
    // Events from udevd, not the kernel: by then the node exists and the rule's uaccess
    // tag has given the user access, so the detection the event starts can open it.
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
    for (const DiskEvent& event : DrainDiskEvents()) {
        events.push_back(event.event);
    }
    return events;
}

std::vector<UdevDiskMonitor::DiskEvent> UdevDiskMonitor::DrainDiskEvents() {
    std::vector<DiskEvent> events;
    if (!monitor_) {
        return events;
    }
    // The monitor's socket is non-blocking: receive returns null once it is empty.
    while (UdevDevicePtr device{udev_monitor_receive_device(monitor_.get())}) {
        const char* subsystem = udev_device_get_subsystem(device.get());
        const char* type = udev_device_get_devtype(device.get());
        const char* action = udev_device_get_action(device.get());
        const bool generic = subsystem != nullptr && std::strcmp(subsystem, "scsi_generic") == 0;
        const bool disk = !generic && type != nullptr && std::strcmp(type, "disk") == 0;
        if (action == nullptr || !(disk || generic)) {
            continue;
        }
        const std::string unit = ScsiUnitOf(device.get(), generic);
        // From the event's own path: at a removal the device is gone from sysfs.
        const char* syspath = udev_device_get_syspath(device.get());
        std::string port = syspath != nullptr ? UsbPortPathOf(syspath) : std::string();
        if (std::strcmp(action, "remove") == 0) {
            announced_.erase(unit);
            if (disk) {
                events.push_back({kDeviceRemoveComplete, std::move(port)});
            }
            continue;
        }
        if (std::strcmp(action, "add") != 0) {
            continue;
        }
        if (unit.empty()) {
            if (disk) {
                events.push_back({kDeviceArrival, std::move(port)});
            }
            continue;
        }
        Announced& seen = announced_[unit];
        (disk ? seen.disk : seen.generic) = true;
        // An sg node without a disk is nothing to detect; a disk without an sg node
        // (the sg driver not loaded) needs no partner.
        if (seen.disk && (seen.generic || !HasEntry(unit, "scsi_generic"))) {
            announced_.erase(unit);
            events.push_back({kDeviceArrival, std::move(port)});
        }
    }
    return events;
}

}  // namespace parvo::linux_platform

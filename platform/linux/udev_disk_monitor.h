#pragma once

#include <map>
#include <string>
#include <vector>

#include "udev_handles.h"

namespace parvo::linux_platform {

// Arrival and removal of block disks, as the core's device-change events. The caller
// watches fd() in its own event loop and calls DrainEvents when it is readable; there is
// no thread and no polling.
//
// A SCSI disk arrives once udevd has announced both the disk and its sg node, the node the
// tool opens: udevd finishes the two in either order, and each is only granted to the user
// when its own event goes out (the database says "initialized" before the rules' programs
// have run). A disk without an sg node arrives with its own event.
class UdevDiskMonitor {
  public:
    UdevDiskMonitor();

    // False when udev's event source could not be opened; the tool then relies on its
    // periodic detection.
    bool IsOpen() const { return monitor_ != nullptr; }
    int fd() const;

    // One arrival or removal, with the port path of the USB device the disk is on (empty
    // for a disk not on USB), as UdevDiskEnumerator gives it in the disk's record.
    struct DiskEvent {
        unsigned event = 0;  // kDeviceArrival or kDeviceRemoveComplete
        std::string portPath;
        bool operator==(const DiskEvent&) const = default;
    };

    // Reads every pending event without blocking: kDeviceArrival per arrived disk,
    // kDeviceRemoveComplete per removed disk, in arrival order; other events are dropped.
    // An sg node's removal is no event of its own: its disk's removal announces the
    // stick's departure.
    std::vector<DiskEvent> DrainDiskEvents();
    // The same events without their ports.
    std::vector<unsigned> DrainEvents();

  private:
    // Which of a SCSI unit's disk and sg node udevd has announced, until both have been.
    struct Announced {
        bool disk = false;
        bool generic = false;
    };

    UdevPtr context_;
    UdevMonitorPtr monitor_;
    std::map<std::string, Announced> announced_;  // by the SCSI unit's sys path
};

}  // namespace parvo::linux_platform

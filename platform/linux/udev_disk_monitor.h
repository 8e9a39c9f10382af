#pragma once

#include <vector>

#include "udev_handles.h"

namespace parvo::linux_platform {

// Arrival and removal of block disks and SCSI generic nodes, as the core's device-change
// events. The caller watches fd() in its own event loop and calls DrainEvents when it is
// readable; there is no thread and no polling.
class UdevDiskMonitor {
  public:
    UdevDiskMonitor();

    // False when udev's event source could not be opened; the tool then relies on its
    // periodic detection.
    bool IsOpen() const { return monitor_ != nullptr; }
    int fd() const;

    // Reads every pending event without blocking: 0x8000 per added disk or sg node, 0x8004
    // per removed one, in arrival order; other events are dropped. An sg node's removal
    // counts like a disk's: the stick can no longer be opened once it has gone.
    std::vector<unsigned> DrainEvents();

  private:
    UdevPtr context_;
    UdevMonitorPtr monitor_;
};

}  // namespace parvo::linux_platform

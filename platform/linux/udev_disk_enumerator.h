#pragma once

#include <vector>

#include "ports/disk_enumerator.h"
#include "udev_handles.h"

namespace parvo::linux_platform {

// Lists the block disks present now, sorted by sys path. Of SCSI units only disks count
// (peripheral type 0, direct access, or 14, RBC): a CD-ROM unit is left out. A disk under a USB
// interface driven by usb-storage gets a hardware ID beginning "USBSTOR\Disk" and the parent ID
// "USB\VID_vvvv&PID_pppp\serial" taken from the USB device's own sysfs attributes (udev's
// ID_* properties are missing without a running udevd and for some sticks).
class UdevDiskEnumerator : public DiskEnumerator {
  public:
    UdevDiskEnumerator();
    bool EnumerateDisks(std::vector<DiskRecord>& disks) override;

  private:
    UdevPtr context_;
};

}  // namespace parvo::linux_platform

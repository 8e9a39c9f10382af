#pragma once

#include <string>
#include <vector>

namespace parvo {

// Which of the per-disk platform queries failed; the queries run in this order and the
// strings of a failed query and of those after it are left empty.
enum class DiskQueryFailure {
    None,
    HardwareId,  // the disk's hardware ID could not be read
    Parent,      // the disk has no parent device
    DeviceId,    // the parent's instance ID could not be read
};

// What the platform tells about one present disk.
struct DiskRecord {
    std::string interfacePath;     // the path OpenDevice opens for this disk
    std::string hardwareId;        // first hardware ID; "USBSTOR\Disk..." for USB mass storage
    std::string parentInstanceId;  // "USB\VID_vvvv&PID_pppp\serial" when the parent is a USB device
    DiskQueryFailure failure = DiskQueryFailure::None;
};

// Disk enumeration port.
class DiskEnumerator {
  public:
    virtual ~DiskEnumerator() = default;

    // Replaces `disks` with the disks present now, in an order that is stable within one
    // call. Returns false when the set of present disks cannot be obtained at all.
    virtual bool EnumerateDisks(std::vector<DiskRecord>& disks) = 0;
};

}  // namespace parvo

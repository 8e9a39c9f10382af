#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ports/disk_enumerator.h"
#include "udev_handles.h"

namespace parvo::linux_platform {

// Lists the block disks present now, sorted by sys path. Of SCSI units only disks count
// (peripheral type 0, direct access, or 14, RBC): a CD-ROM unit is left out. A disk under a USB
// interface driven by usb-storage gets a hardware ID beginning "USBSTOR\Disk" and the parent ID
// "USB\VID_vvvv&PID_pppp\serial" taken from the USB device's own sysfs attributes (udev's
// ID_* properties are missing without a running udevd and for some sticks). Every disk
// under a USB interface gets its USB device's port path (UsbPortPathOf). A disk seen
// before with the same sequence number is the same attachment: its record is kept, not
// read again, so that a detection among many disks reads little more than their numbers.
class UdevDiskEnumerator : public DiskEnumerator {
  public:
    UdevDiskEnumerator();
    bool EnumerateDisks(std::vector<DiskRecord>& disks) override;

  private:
    UdevPtr context_;
    std::map<std::string, DiskRecord> described_;  // by sys path, of the last enumeration
};

// A SCSI unit's type and identity as its type, vendor, model and rev attributes show them.
struct ScsiIdentity {
    std::optional<std::string> type;
    std::optional<std::string> vendor;
    std::optional<std::string> model;
    std::optional<std::string> revision;
};

// The same, cut from the unit's inquiry attribute: the kernel keeps the unit's inquiry data
// and cuts those four attributes from it (peripheral type in byte 0, vendor in bytes 8 to
// 15, product in 16 to 31, revision in 32 to 35, each up to a NUL). Nothing when the data
// is shorter than the standard 36 bytes.
std::optional<ScsiIdentity> ScsiIdentityOfInquiry(std::string_view inquiry);

// The port path of the USB device above a SCSI disk or sg node ("1-1.3" in
// ".../usb1/1-1/1-1.3/1-1.3:1.0/host2/target2:0:0/2:0:0:0/block/sdb"): the device directory
// above the USB interface the SCSI host hangs from. Read from the path alone, so that it
// serves a device already gone from sysfs; empty for a device not under a USB interface.
std::string UsbPortPathOf(std::string_view sysPath);

// A USB device's vendor and product IDs from its uevent's "PRODUCT=vendor/product/bcd"
// line (lower-case hexadecimal, no leading zeros); nothing without a well-formed one.
std::optional<std::pair<std::uint16_t, std::uint16_t>> UsbIdsOfUevent(std::string_view uevent);

}  // namespace parvo::linux_platform

#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ports/disk_enumerator.h"

namespace parvo::station {

// A stick as its disk record names it: the USB IDs and serial of the device above it.
struct StickIdentity {
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    std::string serial;
};

// The identity of a record that is one of the stick's codes on an accepted vendor ID, as
// USBFound accepts it; nothing for any other disk.
bool IdentifyStick(const DiskRecord& record, StickIdentity& identity);

// The platform's disks as one port's engine sees them: only those whose USB device is on
// `port`, so that the dialog behind it finds the stick on its own port and never another,
// whatever the other ports hold and however their sticks are named. It remembers what its
// last listing held, which is how the engine learns that its stick came or went.
class PortDiskView : public DiskEnumerator {
  public:
    PortDiskView(DiskEnumerator& disks, std::string port) : disks_(disks), port_(std::move(port)) {}

    bool EnumerateDisks(std::vector<DiskRecord>& disks) override;

    const std::string& port() const { return port_; }
    // A stick was on the port at the last listing, and which.
    bool stickPresent() const { return present_; }
    const StickIdentity& stick() const { return stick_; }
    // Counts listings, so that a caller can tell whether one happened since it last looked.
    unsigned listings() const { return listings_; }

  private:
    DiskEnumerator& disks_;
    std::string port_;
    std::vector<DiskRecord> all_;
    bool present_ = false;
    StickIdentity stick_;
    unsigned listings_ = 0;
};

}  // namespace parvo::station

#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "volume_unmounter.h"

namespace parvo::linux_platform {

// Unmounts through udisks2 over D-Bus: org.freedesktop.UDisks2.Filesystem.Unmount on the
// object udisks2 keeps for the block device, with interactive authorisation allowed.
class UdisksUnmounter : public VolumeUnmounter {
  public:
    // `busAddress` names the bus udisks2 is on (a D-Bus address); empty is the system bus.
    // `timeout` bounds each call: an authorisation dialog may keep the unmount waiting.
    explicit UdisksUnmounter(std::string busAddress = {},
                             std::chrono::milliseconds timeout = std::chrono::seconds(60));

    UnmountOutcome Unmount(const MountedVolume& volume) override;

  private:
    std::string busAddress_;
    std::chrono::milliseconds timeout_;
};

// The object path udisks2 gives the block device named `name` (sdb1 and the like): each byte
// outside [A-Za-z0-9] is written as _ and two hex digits.
std::string UdisksBlockObjectPath(std::string_view name);

}  // namespace parvo::linux_platform

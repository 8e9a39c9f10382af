#pragma once

#include <string>

namespace parvo::linux_platform {

// A filesystem of the stick that is mounted.
struct MountedVolume {
    std::string device;      // the block node it is mounted from, e.g. /dev/sdb1
    std::string mountPoint;  // where, as the kernel's mount table shows it
};

struct UnmountOutcome {
    bool unmounted = false;
    std::string reason;  // when not unmounted: why, in the system's own words
};

// Unmounts a filesystem the way the desktop's own Eject does, as the user who runs the tool,
// so that the desktop's volume monitor learns of it and asks for authorisation where its
// policy wants one.
class VolumeUnmounter {
  public:
    virtual ~VolumeUnmounter() = default;
    virtual UnmountOutcome Unmount(const MountedVolume& volume) = 0;
};

}  // namespace parvo::linux_platform

#pragma once

#include <string>

namespace parvo::linux_platform {

// A filesystem of the stick that is mounted.
struct MountedVolume {
    std::string device;      // the block node it is mounted from, e.g. /dev/sdb1 or /dev/loop0
    std::string mountPoint;  // where, as the kernel's mount table shows it
};

struct UnmountOutcome {
    bool unmounted = false;  // released: unmounted, deleted or locked
    std::string reason;      // when not: why, in the system's own words
};

// Releases what the desktop stacked on the stick the way its own Eject does, as the user who
// runs the tool, so that the desktop's volume monitor learns of it and asks for
// authorisation where its policy wants one: it unmounts a filesystem, deletes a loop device
// and locks an unlocked encrypted volume.
class VolumeUnmounter {
  public:
    virtual ~VolumeUnmounter() = default;
    virtual UnmountOutcome Unmount(const MountedVolume& volume) = 0;
    // `device` is the loop device's node, e.g. /dev/loop0.
    virtual UnmountOutcome DeleteLoop(const std::string& device) = 0;
    // `device` is the encrypted device (the partition), not the cleartext one stacked on it.
    virtual UnmountOutcome Lock(const std::string& device) = 0;
};

}  // namespace parvo::linux_platform

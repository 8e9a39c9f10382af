#pragma once

#include <libudev.h>

#include <string>
#include <vector>

namespace parvo::linux_platform {

// The tables the kernel keeps of what uses block devices; tests put their own in.
struct UserTables {
    std::string mountInfo = "/proc/self/mountinfo";
    std::string swaps = "/proc/swaps";
};

// Something of the system that uses the stick's disk or one of its partitions, directly or
// through what is stacked on them: while one is there, the stick must not be restarted
// under it.
struct StickUser {
    enum class Kind {
        Mount,         // a mounted filesystem
        Loop,          // a loop device backed by a node of the stick or a file on it
        Encrypted,     // the cleartext device of an unlocked encrypted volume (dm-crypt)
        Lvm,           // an LVM logical volume
        DeviceMapper,  // another device-mapper device
        Raid,          // an md array
        Holder,        // another device that holds it
        Swap,          // swap in use, on a node or in a file
    };
    Kind kind = Kind::Mount;
    // What a release names: the mounted device (Mount), the loop device (Loop), the
    // encrypted device beneath the cleartext one (Encrypted).
    std::string device;
    std::string mountPoint;  // Mount: where
    std::string node;        // the holder's own node, the swap's node or file
    std::string name;        // a device-mapper device's name
    bool operator==(const StickUser&) const = default;
};

// What the operator is told holds the stick: "the loop device /dev/loop0".
std::string DescribeUser(const StickUser& user);

// Why the tool does not release `user` itself, or empty when udisks2 releases it as the
// file manager's Eject does (unmount, delete the loop device, lock the encrypted volume).
std::string WhyNotReleased(const StickUser& user);

// Every user of `disk` and its partitions: mounts by device number and by source (a btrfs
// volume shows an anonymous device number), loop devices backed by a node of the stick or
// by a file on one of its filesystems, the holders sysfs lists (device-mapper, md) and
// their own users, swap. Each comes before what it stands on, in the order they are to be
// released; of mounts not stacked on each other, the latest first. False, with `error`
// saying what could not be read, when they cannot all be known: a table that cannot be read
// is never taken for one that lists nothing.
bool FindStickUsers(udev_device* disk, const UserTables& tables, std::vector<StickUser>& users,
                    std::string& error);

}  // namespace parvo::linux_platform

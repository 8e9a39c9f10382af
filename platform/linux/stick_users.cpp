#include "stick_users.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <optional>
#include <string_view>
#include <utility>

#include "mount_table.h"
#include "stick_disk.h"

namespace parvo::linux_platform {

namespace {

std::string CannotRead(std::string_view what, const std::string& path, int error) {
    return std::string(what) + " " + path + " cannot be read: " + std::strerror(error);
}

// A sysfs attribute's value without the newline the kernel ends it with.
std::string Value(std::string text) {
    if (!text.empty() && text.back() == '\n') {
        text.pop_back();
    }
    return text;
}

// Whether `path` is `mountPoint` or lies beneath it.
bool IsWithin(std::string_view path, std::string_view mountPoint) {
    if (mountPoint == "/") {
        return path.starts_with('/');
    }
    return path.starts_with(mountPoint) &&
           (path.size() == mountPoint.size() || path[mountPoint.size()] == '/');
}

// A block device something of the stick's may sit on: the disk, a partition, or a device
// stacked on them.
struct StackDevice {
    BlockVolume volume;
    std::string name;                  // in sysfs: sdb1, loop0, dm-0
    std::vector<std::string> aliases;  // other nodes it goes by: /dev/mapper/<name>
    int madeBy = -1;                   // the user it belongs to; -1: the stick's own
};

struct BoundLoop {
    std::string name;
    std::string backingFile;
};

// One survey of the system, from the stick's disk upwards.
class Survey {
  public:
    explicit Survey(const UserTables& tables) : tables_(tables) {}

    bool Run(udev_device* disk, std::vector<StickUser>& users, std::string& error) {
        if (!ReadTables(error)) {
            return false;
        }
        for (const BlockVolume& volume : VolumesOf(nullptr, disk)) {
            AddDevice(volume, volume.node.substr(volume.node.rfind('/') + 1), -1);
        }
        if (devices_.empty()) {
            error = "the stick's disk has no node";
            return false;
        }
        // Each device found may bring others stacked on it, and each mount the loop
        // devices and swap files in it.
        std::size_t device = 0;
        std::size_t user = 0;
        while (device < devices_.size() || user < found_.size()) {
            if (device < devices_.size()) {
                if (!VisitDevice(device++, error)) {
                    return false;
                }
            } else if (!VisitUser(user++, error)) {
                return false;
            }
        }
        OrderMounts();
        users = InReleaseOrder();
        return true;
    }

  private:
    struct Found {
        StickUser user;
        std::vector<int> standsOn;  // users that can go only once this one has
        int rank = 0;               // among those free to go, the lowest goes first
        int mountEntry = -1;        // Mount: its line of the table
    };

    bool ReadTables(std::string& error) {
        std::string text;
        if (const int failed = ReadWholeFile(tables_.mountInfo, text); failed != 0) {
            error = CannotRead("the mount table", tables_.mountInfo, failed);
            return false;
        }
        mounts_ = ParseMountInfo(text);
        if (const int failed = ReadWholeFile(tables_.swaps, text); failed != 0) {
            error = CannotRead("the swap table", tables_.swaps, failed);
            return false;
        }
        swaps_ = ParseSwaps(text);
        // Loop devices are whole disks of their own; those bound to a file have a loop/
        // directory with the file's path in it.
        DIR* listing = ::opendir("/sys/block");
        if (listing == nullptr) {
            error = CannotRead("the list of block devices", "/sys/block", errno);
            return false;
        }
        std::vector<std::string> names;
        while (const dirent* entry = ::readdir(listing)) {
            if (std::string_view(entry->d_name).starts_with("loop")) {
                names.emplace_back(entry->d_name);
            }
        }
        ::closedir(listing);
        for (const std::string& name : names) {
            const std::string path = "/sys/block/" + name + "/loop/backing_file";
            const int failed = ReadWholeFile(path, text);
            if (failed == ENOENT) {
                continue;  // not bound
            }
            if (failed != 0) {
                error = CannotRead("the backing file of /dev/" + name + " in", path, failed);
                return false;
            }
            loops_.push_back({name, Value(text)});
        }
        return true;
    }

    void AddDevice(BlockVolume volume, std::string name, int madeBy,
                   std::vector<std::string> aliases = {}) {
        devices_.push_back({std::move(volume), std::move(name), std::move(aliases), madeBy});
    }

    // `name` (a disk of /sys/block) and its partitions, made by the user `madeBy`.
    bool AddStackedDisk(const std::string& name, int madeBy, std::vector<std::string> aliases,
                        std::string& error) {
        const std::string sysPath = "/sys/block/" + name;
        std::string text;
        const int failed = ReadWholeFile(sysPath + "/dev", text);
        const auto number = failed == 0 ? ParseDevNumber(text) : std::nullopt;
        if (!number) {
            error = CannotRead("the device number of /dev/" + name + " in", sysPath + "/dev",
                               failed != 0 ? failed : EINVAL);
            return false;
        }
        AddDevice({*number, "/dev/" + name, sysPath}, name, madeBy, std::move(aliases));
        for (BlockVolume& partition : PartitionsOf(sysPath, name)) {
            std::string partitionName = partition.node.substr(5);
            AddDevice(std::move(partition), std::move(partitionName), madeBy);
        }
        return true;
    }

    int AddUser(StickUser user, int below, int mountEntry = -1) {
        const int index = static_cast<int>(found_.size());
        // Mounts not stacked on each other go latest first; the rest in the order found.
        const int rank = mountEntry >= 0 ? -1 - mountEntry : index;
        found_.push_back({std::move(user), {}, rank, mountEntry});
        StandsOn(index, below);
        return index;
    }

    void StandsOn(int user, int below) {
        if (user >= 0 && below >= 0 && below != user) {
            found_[user].standsOn.push_back(below);
        }
    }

    int DeviceNamed(std::string_view name) const {
        for (std::size_t i = 0; i < devices_.size(); ++i) {
            if (devices_[i].name == name) {
                return static_cast<int>(i);
            }
        }
        return -1;
    }

    // The block device a node path stands for, on the real system: a source or a loop's
    // file may name a node by another path (a /dev/disk link).
    std::optional<dev_t> NodeNumber(const std::string& path) {
        if (!path.starts_with("/dev/")) {
            return std::nullopt;
        }
        const auto known = nodeNumbers_.find(path);
        if (known != nodeNumbers_.end()) {
            return known->second;
        }
        struct stat status {};
        std::optional<dev_t> number;
        if (::stat(path.c_str(), &status) == 0 && S_ISBLK(status.st_mode)) {
            number = status.st_rdev;
        }
        nodeNumbers_[path] = number;
        return number;
    }

    bool Names(const StackDevice& device, const std::string& path) {
        if (path == device.volume.node ||
            std::ranges::find(device.aliases, path) != device.aliases.end()) {
            return true;
        }
        return NodeNumber(path) == device.volume.number;
    }

    // The line of the mount table whose filesystem holds `path`: the deepest mount point
    // above it, the later of two at the same place (it is on top).
    int MountHolding(const std::string& path) const {
        int holding = -1;
        for (std::size_t i = 0; i < mounts_.size(); ++i) {
            if (IsWithin(path, mounts_[i].mountPoint) &&
                (holding < 0 ||
                 mounts_[i].mountPoint.size() >= mounts_[holding].mountPoint.size())) {
                holding = static_cast<int>(i);
            }
        }
        return holding;
    }

    bool VisitDevice(std::size_t index, std::string& error) {
        // Copied: the devices found here are added to the same list.
        const StackDevice device = devices_[index];
        const std::string holdersPath = device.volume.sysPath + "/holders";
        DIR* listing = ::opendir(holdersPath.c_str());
        if (listing == nullptr) {
            error = CannotRead("the holders of " + device.volume.node + " in", holdersPath, errno);
            return false;
        }
        std::vector<std::string> holders;
        while (const dirent* entry = ::readdir(listing)) {
            if (entry->d_name[0] != '.') {
                holders.emplace_back(entry->d_name);
            }
        }
        ::closedir(listing);
        for (const std::string& holder : holders) {
            if (!AddHolder(holder, device, error)) {
                return false;
            }
        }
        for (const BoundLoop& loop : loops_) {
            if (Names(device, loop.backingFile) && !AddLoop(loop, device.madeBy, error)) {
                return false;
            }
        }
        for (std::size_t entry = 0; entry < mounts_.size(); ++entry) {
            const MountEntry& mount = mounts_[entry];
            if (mount.device == device.volume.number || Names(device, mount.source)) {
                AddMount(static_cast<int>(entry), device);
            }
        }
        for (const std::string& swap : swaps_) {
            if (Names(device, swap)) {
                AddUser({StickUser::Kind::Swap, swap, {}, swap, {}}, device.madeBy);
            }
        }
        return true;
    }

    // What sits in a mounted filesystem of the stick: a loop device's or a swap's file.
    bool VisitUser(std::size_t index, std::string& error) {
        const int entry = found_[index].mountEntry;
        if (entry < 0) {
            return true;
        }
        const int user = static_cast<int>(index);
        for (const BoundLoop& loop : loops_) {
            if (MountHolding(loop.backingFile) == entry && !AddLoop(loop, user, error)) {
                return false;
            }
        }
        for (const std::string& swap : swaps_) {
            if (!swap.starts_with("/dev/") && MountHolding(swap) == entry) {
                AddUser({StickUser::Kind::Swap, swap, {}, swap, {}}, user);
            }
        }
        return true;
    }

    void AddMount(int entry, const StackDevice& device) {
        for (const Found& found : found_) {
            if (found.mountEntry == entry) {
                return;
            }
        }
        const MountEntry& mount = mounts_[entry];
        AddUser(
            {StickUser::Kind::Mount, device.volume.node, mount.mountPoint, device.volume.node, {}},
            device.madeBy, entry);
    }

    bool AddLoop(const BoundLoop& loop, int below, std::string& error) {
        if (const int known = DeviceNamed(loop.name); known >= 0) {
            StandsOn(devices_[known].madeBy, below);
            return true;
        }
        const std::string node = "/dev/" + loop.name;
        const int user = AddUser({StickUser::Kind::Loop, node, {}, node, {}}, below);
        return AddStackedDisk(loop.name, user, {}, error);
    }

    // A holder of `device` that sysfs lists: a device-mapper or md device above it.
    bool AddHolder(const std::string& name, const StackDevice& device, std::string& error) {
        if (const int known = DeviceNamed(name); known >= 0) {
            StandsOn(devices_[known].madeBy, device.madeBy);  // it spans several of ours
            return true;
        }
        const std::string sysPath = "/sys/block/" + name;
        StickUser user{StickUser::Kind::Holder, "/dev/" + name, {}, "/dev/" + name, {}};
        std::vector<std::string> aliases;
        std::string uuid;
        if (const int failed = ReadWholeFile(sysPath + "/dm/uuid", uuid); failed == 0) {
            std::string text;
            if (const int unnamed = ReadWholeFile(sysPath + "/dm/name", text); unnamed != 0) {
                error =
                    CannotRead("the name of /dev/" + name + " in", sysPath + "/dm/name", unnamed);
                return false;
            }
            user.name = Value(text);
            aliases.push_back("/dev/mapper/" + user.name);
            // The tools that make them say what they are in the uuid's prefix.
            if (uuid.starts_with("CRYPT-")) {
                user.kind = StickUser::Kind::Encrypted;
                user.device = device.volume.node;  // udisks2 locks the device beneath
            } else if (uuid.starts_with("LVM-")) {
                user.kind = StickUser::Kind::Lvm;
            } else {
                user.kind = StickUser::Kind::DeviceMapper;
            }
        } else if (failed != ENOENT) {
            error = CannotRead("the device-mapper uuid of /dev/" + name + " in",
                               sysPath + "/dm/uuid", failed);
            return false;
        } else if (::access((sysPath + "/md").c_str(), F_OK) == 0) {
            user.kind = StickUser::Kind::Raid;
        }
        const int index = AddUser(std::move(user), device.madeBy);
        return AddStackedDisk(name, index, std::move(aliases), error);
    }

    // A mount on top of another (beneath its mount point, or at the same place later) goes
    // before it.
    void OrderMounts() {
        for (std::size_t a = 0; a < found_.size(); ++a) {
            for (std::size_t b = 0; b < found_.size(); ++b) {
                const int above = found_[a].mountEntry;
                const int below = found_[b].mountEntry;
                if (a == b || above < 0 || below < 0) {
                    continue;
                }
                const std::string& top = mounts_[above].mountPoint;
                const std::string& bottom = mounts_[below].mountPoint;
                if ((top != bottom && IsWithin(top, bottom)) || (top == bottom && above > below)) {
                    StandsOn(static_cast<int>(a), static_cast<int>(b));
                }
            }
        }
    }

    // Each user once none stands on it any more, the lowest rank first among those free.
    std::vector<StickUser> InReleaseOrder() const {
        std::vector<StickUser> ordered;
        std::vector<bool> released(found_.size(), false);
        const auto free = [&](std::size_t candidate) {
            for (std::size_t other = 0; other < found_.size(); ++other) {
                if (!released[other] &&
                    std::ranges::find(found_[other].standsOn, static_cast<int>(candidate)) !=
                        found_[other].standsOn.end()) {
                    return false;
                }
            }
            return true;
        };
        while (ordered.size() < found_.size()) {
            std::optional<std::size_t> next;
            std::optional<std::size_t> fallback;  // should the stack be a loop
            for (std::size_t i = 0; i < found_.size(); ++i) {
                if (released[i]) {
                    continue;
                }
                if (!fallback || found_[i].rank < found_[*fallback].rank) {
                    fallback = i;
                }
                if (free(i) && (!next || found_[i].rank < found_[*next].rank)) {
                    next = i;
                }
            }
            const std::size_t chosen = next ? *next : *fallback;
            released[chosen] = true;
            ordered.push_back(found_[chosen].user);
        }
        return ordered;
    }

    const UserTables& tables_;
    std::vector<MountEntry> mounts_;
    std::vector<std::string> swaps_;
    std::vector<BoundLoop> loops_;
    std::vector<StackDevice> devices_;
    std::vector<Found> found_;
    std::map<std::string, std::optional<dev_t>> nodeNumbers_;
};

}  // namespace

std::string DescribeUser(const StickUser& user) {
    const std::string named = user.name.empty() ? "" : " (" + user.name + ")";
    switch (user.kind) {
        case StickUser::Kind::Mount:
            return "the volume mounted at " + user.mountPoint;
        case StickUser::Kind::Loop:
            return "the loop device " + user.node;
        case StickUser::Kind::Encrypted:
            return "the unlocked encrypted volume " + user.node + named;
        case StickUser::Kind::Lvm:
            return "the LVM volume " + user.node + named;
        case StickUser::Kind::DeviceMapper:
            return "the device-mapper device " + user.node + named;
        case StickUser::Kind::Raid:
            return "the RAID array " + user.node;
        case StickUser::Kind::Holder:
            return "the device " + user.node + " stacked on it";
        case StickUser::Kind::Swap:
            return (user.node.starts_with("/dev/") ? "the swap space " : "the swap file ") +
                   user.node;
    }
    return user.node;
}

std::string WhyNotReleased(const StickUser& user) {
    switch (user.kind) {
        case StickUser::Kind::Mount:
        case StickUser::Kind::Loop:
        case StickUser::Kind::Encrypted:
            return {};
        case StickUser::Kind::Lvm:
            return "this tool deactivates no LVM volume; deactivate its volume group first";
        case StickUser::Kind::Raid:
            return "this tool stops no RAID array; stop the array first";
        case StickUser::Kind::Swap:
            return "this tool turns no swap off; turn it off first";
        case StickUser::Kind::DeviceMapper:
        case StickUser::Kind::Holder:
            break;
    }
    return "this tool removes no such device; remove it first";
}

bool FindStickUsers(udev_device* disk, const UserTables& tables, std::vector<StickUser>& users,
                    std::string& error) {
    users.clear();
    return Survey(tables).Run(disk, users, error);
}

}  // namespace parvo::linux_platform

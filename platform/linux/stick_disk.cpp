#include "stick_disk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <array>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <utility>

namespace parvo::linux_platform {

namespace {

std::optional<std::uint64_t> ParseNumber(std::string_view text) {
    std::uint64_t value = 0;
    const char* end = text.data() + text.size();
    auto [at, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc() || at != end) {
        return std::nullopt;
    }
    return value;
}

bool IsDiskWithSeq(udev_device* device, std::uint64_t diskSeq) {
    const char* type = device ? udev_device_get_devtype(device) : nullptr;
    return type != nullptr && std::strcmp(type, "disk") == 0 && DiskSeqOf(device) == diskSeq;
}

// The disk udevd's by-diskseq link points to, if it is that attachment: one device read
// instead of a scan of every disk. The link is only a hint (udevd may not have made or
// removed it yet), so what it names must carry the sequence number itself.
UdevDevicePtr LinkedDisk(udev* context, std::uint64_t diskSeq) {
    const std::string name = LinkTargetName(DiskSeqPath(diskSeq));
    if (name.empty()) {
        return nullptr;
    }
    UdevDevicePtr disk(udev_device_new_from_subsystem_sysname(context, "block", name.c_str()));
    return IsDiskWithSeq(disk.get(), diskSeq) ? std::move(disk) : nullptr;
}

}  // namespace

std::string DiskSeqPath(std::uint64_t diskSeq) {
    return std::string(kDiskSeqPathPrefix) + std::to_string(diskSeq);
}

std::optional<std::uint64_t> ParseDiskSeqPath(std::string_view path) {
    if (!path.starts_with(kDiskSeqPathPrefix)) {
        return std::nullopt;
    }
    return ParseNumber(path.substr(kDiskSeqPathPrefix.size()));
}

std::optional<std::uint64_t> DiskSeqOf(udev_device* disk) {
    const char* text = Attribute(disk, "diskseq");
    if (text == nullptr) {
        return std::nullopt;
    }
    return ParseDiskSeq(text);
}

std::optional<std::string> ReadSysfsFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    std::array<char, 4096> text{};
    const ssize_t length = ::read(fd, text.data(), text.size());
    ::close(fd);
    if (length < 0) {
        return std::nullopt;
    }
    return std::string(text.data(), static_cast<std::size_t>(length));
}

std::optional<std::vector<std::string>> BlockDiskNames() {
    DIR* listing = ::opendir("/sys/block");
    if (listing == nullptr) {
        return std::nullopt;
    }
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(listing)) {
        if (entry->d_name[0] != '.') {
            names.emplace_back(entry->d_name);
        }
    }
    ::closedir(listing);
    return names;
}

std::string LinkTarget(const std::string& link) {
    std::array<char, 4096> target{};
    const ssize_t length = ::readlink(link.c_str(), target.data(), target.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= target.size()) {
        return {};
    }
    return std::string(target.data(), static_cast<std::size_t>(length));
}

std::string LinkTargetName(const std::string& link) {
    const std::string path = LinkTarget(link);
    return path.substr(path.rfind('/') + 1);
}

std::optional<std::uint64_t> ParseDiskSeq(std::string_view value) {
    while (!value.empty() && (value.back() == '\n' || value.back() == ' ')) {
        value.remove_suffix(1);
    }
    return ParseNumber(value);
}

UdevDevicePtr FindDiskBySeq(udev* context, std::uint64_t diskSeq) {
    if (UdevDevicePtr disk = LinkedDisk(context, diskSeq)) {
        return disk;
    }
    // Without the link (udevd not done with a disk that has just arrived, or not running)
    // each whole disk's number is read where the kernel lists the disks: one directory and
    // one small file a disk, where libudev's scan would read every block device's uevent.
    for (const std::string& name : BlockDiskNames().value_or(std::vector<std::string>())) {
        const auto text = ReadSysfsFile("/sys/block/" + name + "/diskseq");
        if (!text || ParseDiskSeq(*text) != diskSeq) {
            continue;
        }
        UdevDevicePtr disk(udev_device_new_from_subsystem_sysname(context, "block", name.c_str()));
        if (IsDiskWithSeq(disk.get(), diskSeq)) {
            return disk;
        }
    }
    return nullptr;
}

UdevDevicePtr RereadDisk(udev* context, udev_device* disk, std::uint64_t diskSeq) {
    UdevDevicePtr again(udev_device_new_from_syspath(context, udev_device_get_syspath(disk)));
    return IsDiskWithSeq(again.get(), diskSeq) ? std::move(again) : nullptr;
}

UdevDevicePtr ScsiGenericOf(udev* context, udev_device* disk) {
    // A SCSI disk sits at <SCSI device>/block/<name>: its SCSI device is read off the path,
    // sparing libudev's walk up through every parent. Another layout asks libudev.
    std::string unit;
    const std::string_view path = udev_device_get_syspath(disk);
    const std::size_t name = path.rfind('/');
    const std::size_t block = name == std::string_view::npos ? name : path.rfind('/', name - 1);
    if (block != std::string_view::npos && path.substr(block, name - block) == "/block") {
        unit = path.substr(0, block);
    } else if (udev_device* scsiDevice =
                   udev_device_get_parent_with_subsystem_devtype(disk, "scsi", "scsi_device")) {
        unit = udev_device_get_syspath(scsiDevice);
    } else {
        return nullptr;
    }
    // The kernel puts a SCSI device's sg node in its own scsi_generic directory: reading
    // that one directory spares a walk of the device's whole subtree. A disk of another
    // bus has none.
    const std::string directory = unit + "/scsi_generic";
    DIR* entries = ::opendir(directory.c_str());
    if (entries == nullptr) {
        return nullptr;
    }
    UdevDevicePtr found;
    while (const dirent* entry = ::readdir(entries)) {
        if (entry->d_name[0] == '.') {
            continue;
        }
        UdevDevicePtr generic(
            udev_device_new_from_syspath(context, (directory + "/" + entry->d_name).c_str()));
        if (generic && udev_device_get_devnode(generic.get()) != nullptr) {
            found = std::move(generic);
            break;
        }
    }
    ::closedir(entries);
    return found;
}

std::string ScsiGenericNodeOf(udev* context, udev_device* disk) {
    UdevDevicePtr generic = ScsiGenericOf(context, disk);
    return generic ? udev_device_get_devnode(generic.get()) : std::string();
}

std::optional<dev_t> ParseDevNumber(std::string_view text) {
    unsigned major = 0;
    unsigned minor = 0;
    const std::string number(text);
    if (std::sscanf(number.c_str(), "%u:%u", &major, &minor) != 2) {
        return std::nullopt;
    }
    return makedev(major, minor);
}

std::vector<BlockVolume> PartitionsOf(const std::string& sysPath, const std::string& name) {
    std::vector<BlockVolume> partitions;
    // The kernel puts each partition in its disk's own directory, named after the disk,
    // with its number in "partition" and its device number in "dev": one directory read
    // instead of libudev's scan of the disk's subtree.
    DIR* entries = ::opendir(sysPath.c_str());
    if (entries == nullptr) {
        return partitions;
    }
    while (const dirent* entry = ::readdir(entries)) {
        const std::string_view entryName = entry->d_name;
        if (!entryName.starts_with(name) || entryName.size() == name.size()) {
            continue;
        }
        const std::string partition = sysPath + "/" + entry->d_name;
        const auto text = ReadSysfsFile(partition + "/dev");
        const auto number = text ? ParseDevNumber(*text) : std::nullopt;
        if (!number || ::access((partition + "/partition").c_str(), F_OK) != 0) {
            continue;
        }
        partitions.push_back({*number, std::string("/dev/") + entry->d_name, partition});
    }
    ::closedir(entries);
    return partitions;
}

std::vector<BlockVolume> VolumesOf(udev* /*context*/, udev_device* disk) {
    std::vector<BlockVolume> volumes;
    const char* node = udev_device_get_devnode(disk);
    const char* syspath = udev_device_get_syspath(disk);
    const char* name = udev_device_get_sysname(disk);
    if (node == nullptr || syspath == nullptr || name == nullptr) {
        return volumes;
    }
    volumes.push_back({udev_device_get_devnum(disk), node, syspath});
    for (BlockVolume& partition : PartitionsOf(syspath, name)) {
        volumes.push_back(std::move(partition));
    }
    return volumes;
}

}  // namespace parvo::linux_platform

#include "stick_disk.h"

#include <dirent.h>
#include <unistd.h>

#include <array>
#include <charconv>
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

std::string LinkTargetName(const std::string& link) {
    std::array<char, 4096> target{};
    const ssize_t length = ::readlink(link.c_str(), target.data(), target.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= target.size()) {
        return {};
    }
    const std::string_view path(target.data(), static_cast<std::size_t>(length));
    return std::string(path.substr(path.rfind('/') + 1));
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
    UdevEnumeratePtr enumerate(udev_enumerate_new(context));
    if (!enumerate || udev_enumerate_add_match_subsystem(enumerate.get(), "block") < 0 ||
        udev_enumerate_add_match_sysattr(enumerate.get(), "diskseq",
                                         std::to_string(diskSeq).c_str()) < 0 ||
        udev_enumerate_scan_devices(enumerate.get()) < 0) {
        return nullptr;
    }
    udev_list_entry* entry = nullptr;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumerate.get())) {
        UdevDevicePtr disk(udev_device_new_from_syspath(context, udev_list_entry_get_name(entry)));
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
    udev_device* scsiDevice =
        udev_device_get_parent_with_subsystem_devtype(disk, "scsi", "scsi_device");
    if (scsiDevice == nullptr) {
        return nullptr;
    }
    // The kernel puts a SCSI device's sg node in its own scsi_generic directory: reading
    // that one directory spares a walk of the device's whole subtree.
    const std::string directory =
        std::string(udev_device_get_syspath(scsiDevice)) + "/scsi_generic";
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

std::vector<BlockVolume> VolumesOf(udev* context, udev_device* disk) {
    std::vector<BlockVolume> volumes;
    UdevEnumeratePtr enumerate(udev_enumerate_new(context));
    // The match on the parent takes the disk itself as well.
    if (!enumerate || udev_enumerate_add_match_subsystem(enumerate.get(), "block") < 0 ||
        udev_enumerate_add_match_parent(enumerate.get(), disk) < 0 ||
        udev_enumerate_scan_devices(enumerate.get()) < 0) {
        return volumes;
    }
    udev_list_entry* entry = nullptr;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumerate.get())) {
        UdevDevicePtr device(
            udev_device_new_from_syspath(context, udev_list_entry_get_name(entry)));
        const char* node = device ? udev_device_get_devnode(device.get()) : nullptr;
        if (node != nullptr) {
            volumes.push_back({udev_device_get_devnum(device.get()), node});
        }
    }
    return volumes;
}

}  // namespace parvo::linux_platform

#include "stick_disk.h"

#include <charconv>
#include <cstring>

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
    std::string_view value(text);
    while (!value.empty() && (value.back() == '\n' || value.back() == ' ')) {
        value.remove_suffix(1);
    }
    return ParseNumber(value);
}

UdevDevicePtr FindDiskBySeq(udev* context, std::uint64_t diskSeq) {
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
        const char* type = disk ? udev_device_get_devtype(disk.get()) : nullptr;
        if (type != nullptr && std::strcmp(type, "disk") == 0 && DiskSeqOf(disk.get()) == diskSeq) {
            return disk;
        }
    }
    return nullptr;
}

UdevDevicePtr ScsiGenericOf(udev* context, udev_device* disk) {
    udev_device* scsiDevice =
        udev_device_get_parent_with_subsystem_devtype(disk, "scsi", "scsi_device");
    if (scsiDevice == nullptr) {
        return nullptr;
    }
    UdevEnumeratePtr enumerate(udev_enumerate_new(context));
    if (!enumerate || udev_enumerate_add_match_subsystem(enumerate.get(), "scsi_generic") < 0 ||
        udev_enumerate_add_match_parent(enumerate.get(), scsiDevice) < 0 ||
        udev_enumerate_scan_devices(enumerate.get()) < 0) {
        return nullptr;
    }
    udev_list_entry* entry = nullptr;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumerate.get())) {
        UdevDevicePtr generic(
            udev_device_new_from_syspath(context, udev_list_entry_get_name(entry)));
        if (generic && udev_device_get_devnode(generic.get()) != nullptr) {
            return generic;
        }
    }
    return nullptr;
}

std::string ScsiGenericNodeOf(udev* context, udev_device* disk) {
    UdevDevicePtr generic = ScsiGenericOf(context, disk);
    return generic ? udev_device_get_devnode(generic.get()) : std::string();
}

}  // namespace parvo::linux_platform

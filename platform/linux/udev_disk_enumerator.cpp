#include "udev_disk_enumerator.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "stick_disk.h"

namespace parvo::linux_platform {

namespace {

std::string Upper(std::string_view text) {
    std::string result(text);
    for (char& c : result) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return result;
}

std::string_view Trimmed(std::string_view value) {
    while (!value.empty() && std::isspace(static_cast<unsigned char>(value.back()))) {
        value.remove_suffix(1);
    }
    while (!value.empty() && std::isspace(static_cast<unsigned char>(value.front()))) {
        value.remove_prefix(1);
    }
    return value;
}

std::string_view DirectoryOf(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

std::string_view NameOf(std::string_view path) {
    return path.substr(path.rfind('/') + 1);
}

// USB disks are read straight from sysfs: a udev device object for the disk and each
// ancestor would resolve its whole sys path again, several times the cost of the few
// attribute files needed. The text is the file's, as udev would give it.
std::optional<std::string> ReadAttribute(std::string_view directory, const char* name) {
    return ReadSysfsFile(std::string(directory) + "/" + name);
}

// The name a device's link (driver, subsystem) points to, or empty.
std::string LinkName(std::string_view directory, const char* name) {
    return LinkTargetName(std::string(directory) + "/" + name);
}

// The sys path of the USB interface above a disk when usb-storage drives it (the
// directory above the SCSI host's "/hostN/"), else empty. Only a USB interface can be
// bound to usb-storage. The SCSI host is the last "/host" of the path: a bus further up
// may carry the same letters in its name.
std::string UsbStorageInterfaceAbove(std::string_view diskPath) {
    const std::size_t host = diskPath.rfind("/host");
    if (diskPath.find("/usb") == std::string_view::npos || host == std::string_view::npos) {
        return {};
    }
    std::string interface(diskPath.substr(0, host));
    return LinkName(interface, "driver") == "usb-storage" ? interface : std::string();
}

// One read of the unit's inquiry data, where the kernel offers it; else its four attributes.
ScsiIdentity ReadScsiIdentity(std::string_view scsiDevice) {
    if (const auto inquiry = ReadAttribute(scsiDevice, "inquiry")) {
        if (auto identity = ScsiIdentityOfInquiry(*inquiry)) {
            return *identity;
        }
    }
    return {ReadAttribute(scsiDevice, "type"), ReadAttribute(scsiDevice, "vendor"),
            ReadAttribute(scsiDevice, "model"), ReadAttribute(scsiDevice, "rev")};
}

void DescribeUsbStorageDisk(std::string_view interface, const ScsiIdentity& unit,
                            DiskRecord& record) {
    if (!unit.vendor || !unit.model || !unit.revision) {
        record.failure = DiskQueryFailure::HardwareId;
        return;
    }
    record.hardwareId = UsbStorageHardwareId(*unit.vendor, *unit.model, *unit.revision);

    const std::string_view usbDevice = DirectoryOf(interface);
    if (LinkName(usbDevice, "subsystem") != "usb") {
        record.failure = DiskQueryFailure::Parent;
        return;
    }
    // A device without a serial number is named by its port, as the other platform
    // names such a device by its location instead of failing.
    const auto serial = ReadAttribute(usbDevice, "serial");
    const std::string instance(serial ? Trimmed(*serial) : NameOf(usbDevice));
    // Both IDs in one read of the uevent, which the kernel always writes them to; a
    // device's idVendor and idProduct attributes otherwise.
    const auto uevent = ReadAttribute(usbDevice, "uevent");
    if (const auto ids = uevent ? UsbIdsOfUevent(*uevent) : std::nullopt) {
        record.parentInstanceId = UsbParentInstanceId(ids->first, ids->second, instance);
        return;
    }
    const auto vendorId = ReadAttribute(usbDevice, "idVendor");
    const auto productId = ReadAttribute(usbDevice, "idProduct");
    if (!vendorId || !productId) {
        record.failure = DiskQueryFailure::DeviceId;
        return;
    }
    record.parentInstanceId = UsbParentInstanceId(*vendorId, *productId, instance);
}

// Whether a SCSI unit's peripheral device type makes it a disk: direct access (0) or
// reduced block commands (14). A CD-ROM unit (5) that a stick may carry beside its disk has
// a block disk too, but it is never the stick. A unit whose type cannot be read is no disk.
bool IsScsiDiskType(const char* type) {
    if (type == nullptr) {
        return false;
    }
    const std::string_view text = Trimmed(type);
    return text == "0" || text == "14";
}

// The SCSI unit above a block disk, or null for a disk of another bus.
udev_device* ScsiUnitOf(udev_device* disk) {
    return udev_device_get_parent_with_subsystem_devtype(disk, "scsi", "scsi_device");
}

// Any other disk: strings that can never read as a USB mass-storage disk.
void DescribeOtherDisk(udev_device* disk, DiskRecord& record) {
    udev_device* scsiDevice = ScsiUnitOf(disk);
    if (scsiDevice != nullptr) {
        const char* vendor = Attribute(scsiDevice, "vendor");
        const char* model = Attribute(scsiDevice, "model");
        record.hardwareId = "SCSI\\Disk" + HardwareIdField(vendor ? vendor : "", 8) +
                            HardwareIdField(model ? model : "", 16);
    } else {
        record.hardwareId = "BLOCK\\" + Upper(udev_device_get_sysname(disk));
    }
    udev_device* parent = udev_device_get_parent(disk);
    const char* subsystem = parent ? udev_device_get_subsystem(parent) : nullptr;
    record.parentInstanceId =
        parent == nullptr
            ? "ROOT\\BLOCK\\" + Upper(udev_device_get_sysname(disk))
            : Upper(subsystem ? subsystem : "DEVICE") + "\\" + udev_device_get_sysname(parent);
}

// The sys path (/sys/devices/...) a /sys/block link points to, or empty. The kernel's
// links are relative (../devices/...); a test bed's may name its own root first.
std::string DeviceDirectoryOfLink(const std::string& link) {
    const std::string target = LinkTarget(link);
    const std::string_view path = target;
    if (path.starts_with("../devices/")) {
        return "/sys/" + std::string(path.substr(3));
    }
    const std::size_t devices = path.find("/sys/devices/");
    return devices == std::string_view::npos ? std::string() : std::string(path.substr(devices));
}

// The record of the disk at `diskPath`, or nothing once the disk is gone or when it is a
// SCSI unit of another kind than a disk.
std::optional<DiskRecord> DescribeDisk(udev* context, const std::string& diskPath,
                                       const std::optional<std::uint64_t>& diskSeq) {
    DiskRecord record;
    if (diskSeq) {
        record.interfacePath = DiskSeqPath(*diskSeq);
    }
    record.portPath = UsbPortPathOf(diskPath);
    if (const std::string interface = UsbStorageInterfaceAbove(diskPath); !interface.empty()) {
        // usb-storage's disks sit at <SCSI unit>/block/<name>; another layout is left to
        // the description, which reports it as an unreadable hardware ID.
        const std::string_view blockDirectory = DirectoryOf(diskPath);
        ScsiIdentity unit;
        if (NameOf(blockDirectory) == "block") {
            unit = ReadScsiIdentity(DirectoryOf(blockDirectory));
            if (!IsScsiDiskType(unit.type ? unit.type->c_str() : nullptr)) {
                return std::nullopt;
            }
        }
        DescribeUsbStorageDisk(interface, unit, record);
        return record;
    }
    const UdevDevicePtr disk(udev_device_new_from_syspath(context, diskPath.c_str()));
    if (!disk) {
        return std::nullopt;
    }
    if (udev_device* scsiUnit = ScsiUnitOf(disk.get());
        scsiUnit != nullptr && !IsScsiDiskType(Attribute(scsiUnit, "type"))) {
        return std::nullopt;
    }
    DescribeOtherDisk(disk.get(), record);
    return record;
}

}  // namespace

std::optional<ScsiIdentity> ScsiIdentityOfInquiry(std::string_view inquiry) {
    if (inquiry.size() < 36) {
        return std::nullopt;
    }
    // The attributes print each field up to its first NUL ("%.8s").
    const auto field = [&](std::size_t at, std::size_t length) {
        const std::string_view bytes = inquiry.substr(at, length);
        return std::string(bytes.substr(0, bytes.find('\0')));
    };
    return ScsiIdentity{std::to_string(static_cast<unsigned char>(inquiry[0]) & 0x1F), field(8, 8),
                        field(16, 16), field(32, 4)};
}

std::string UsbPortPathOf(std::string_view sysPath) {
    const auto digits = [](std::string_view text) {
        return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
            return std::isdigit(static_cast<unsigned char>(c)) != 0;
        });
    };
    // bus "-" port ("." port)*: a root hub is "usbN", an interface has a ':'.
    const auto isDevice = [&](std::string_view name) {
        const std::size_t dash = name.find('-');
        if (dash == std::string_view::npos || !digits(name.substr(0, dash))) {
            return false;
        }
        for (std::string_view rest = name.substr(dash + 1);;) {
            const std::size_t dot = rest.find('.');
            if (!digits(rest.substr(0, dot))) {
                return false;
            }
            if (dot == std::string_view::npos) {
                return true;
            }
            rest.remove_prefix(dot + 1);
        }
    };
    // The SCSI host is the last component "hostN"; a bus further up may have a name that
    // begins the same way ("host1x").
    std::string_view rest = sysPath;
    std::string_view interface, device;
    while (!rest.empty()) {
        const std::size_t slash = rest.rfind('/');
        const std::string_view name = rest.substr(slash == std::string_view::npos ? 0 : slash + 1);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(0, slash);
        if (name.starts_with("host") && digits(name.substr(4))) {
            interface = NameOf(rest);
            device = NameOf(DirectoryOf(rest));
            break;
        }
    }
    // The interface is named after its device: "<device>:<configuration>.<number>".
    if (device.empty() || !isDevice(device) || !interface.starts_with(device) ||
        interface.size() <= device.size() || interface[device.size()] != ':') {
        return {};
    }
    const std::string_view numbers = interface.substr(device.size() + 1);
    const std::size_t dot = numbers.find('.');
    if (dot == std::string_view::npos || !digits(numbers.substr(0, dot)) ||
        !digits(numbers.substr(dot + 1))) {
        return {};
    }
    return std::string(device);
}

std::optional<std::pair<std::uint16_t, std::uint16_t>> UsbIdsOfUevent(std::string_view uevent) {
    constexpr std::string_view key = "PRODUCT=";
    std::size_t at = uevent.starts_with(key) ? 0 : uevent.find("\n" + std::string(key));
    if (at == std::string_view::npos) {
        return std::nullopt;
    }
    at += uevent[at] == '\n' ? key.size() + 1 : key.size();
    const std::string_view value = uevent.substr(at, uevent.find('\n', at) - at);
    // vendor/product/bcd, each lower-case hexadecimal of at most four digits.
    std::uint16_t ids[2] = {};
    std::size_t begin = 0;
    for (int i = 0; i < 2; ++i) {
        const std::size_t slash = value.find('/', begin);
        if (slash == std::string_view::npos) {
            return std::nullopt;
        }
        const std::string_view digits = value.substr(begin, slash - begin);
        if (digits.empty() || digits.size() > 4 ||
            !std::all_of(digits.begin(), digits.end(),
                         [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); })) {
            return std::nullopt;
        }
        std::from_chars(digits.data(), digits.data() + digits.size(), ids[i], 16);
        begin = slash + 1;
    }
    return std::pair(ids[0], ids[1]);
}

UdevDiskEnumerator::UdevDiskEnumerator() : context_(udev_new()) {}

bool UdevDiskEnumerator::EnumerateDisks(std::vector<DiskRecord>& disks) {
    disks.clear();
    if (!context_) {
        return false;
    }
    // The kernel lists every whole disk, and nothing else, in /sys/block, as a link to its
    // device directory: one directory read, where libudev's enumeration of the block class
    // opens each device's uevent file to tell disks from partitions.
    const auto names = BlockDiskNames();
    if (!names) {
        return false;
    }
    std::vector<std::string> found;
    for (const std::string& name : *names) {
        if (std::string path = DeviceDirectoryOfLink("/sys/block/" + name); !path.empty()) {
            found.push_back(std::move(path));
        }
    }
    std::sort(found.begin(), found.end());
    std::map<std::string, DiskRecord> described;
    for (const std::string& diskPath : found) {
        // Without a sequence number (kernels before 5.15) no path could prove which disk it
        // reaches, so the disk gets none and cannot be opened. A disk gone since it was
        // listed is left out.
        const auto diskSeqText = ReadAttribute(diskPath, "diskseq");
        struct stat status {};
        if (!diskSeqText && ::stat(diskPath.c_str(), &status) != 0) {
            continue;
        }
        const auto diskSeq = diskSeqText ? ParseDiskSeq(*diskSeqText) : std::nullopt;
        // The same sequence number at the same place is the same attachment, whose
        // identity cannot change: its record is not read again. A disk that comes back, or
        // another in its place, has another number.
        if (const auto known = described_.find(diskPath);
            diskSeq && known != described_.end() &&
            known->second.interfacePath == DiskSeqPath(*diskSeq)) {
            disks.push_back(known->second);
            described.insert(described_.extract(known));
            continue;
        }
        if (auto record = DescribeDisk(context_.get(), diskPath, diskSeq)) {
            // Only a whole description is kept: a failed query may succeed next time.
            if (diskSeq && record->failure == DiskQueryFailure::None) {
                described.emplace(diskPath, *record);
            }
            disks.push_back(std::move(*record));
        }
    }
    described_ = std::move(described);
    return true;
}

}  // namespace parvo::linux_platform

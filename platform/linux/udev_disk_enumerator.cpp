#include "udev_disk_enumerator.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>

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

std::string_view Trimmed(const char* text) {
    std::string_view value(text);
    while (!value.empty() && std::isspace(static_cast<unsigned char>(value.back()))) {
        value.remove_suffix(1);
    }
    while (!value.empty() && std::isspace(static_cast<unsigned char>(value.front()))) {
        value.remove_prefix(1);
    }
    return value;
}

// One field of the hardware ID as the other platform writes it: blanks and unprintable
// characters become '_', padded with '_' to the field's width.
std::string IdField(const char* text, std::size_t width) {
    std::string field(Trimmed(text));
    for (char& c : field) {
        if (!std::isgraph(static_cast<unsigned char>(c))) {
            c = '_';
        }
    }
    if (field.size() < width) {
        field.append(width - field.size(), '_');
    }
    return field;
}

bool IsUsbStorageInterface(udev_device* interface) {
    const char* driver = interface ? udev_device_get_driver(interface) : nullptr;
    return driver != nullptr && std::strcmp(driver, "usb-storage") == 0;
}

void DescribeUsbStorageDisk(udev_device* disk, udev_device* interface, DiskRecord& record) {
    udev_device* scsiDevice =
        udev_device_get_parent_with_subsystem_devtype(disk, "scsi", "scsi_device");
    const char* vendor = Attribute(scsiDevice, "vendor");
    const char* model = Attribute(scsiDevice, "model");
    const char* revision = Attribute(scsiDevice, "rev");
    if (vendor == nullptr || model == nullptr || revision == nullptr) {
        record.failure = DiskQueryFailure::HardwareId;
        return;
    }
    record.hardwareId =
        "USBSTOR\\Disk" + IdField(vendor, 8) + IdField(model, 16) + IdField(revision, 4);

    udev_device* usbDevice =
        udev_device_get_parent_with_subsystem_devtype(interface, "usb", "usb_device");
    if (usbDevice == nullptr) {
        record.failure = DiskQueryFailure::Parent;
        return;
    }
    const char* vendorId = Attribute(usbDevice, "idVendor");
    const char* productId = Attribute(usbDevice, "idProduct");
    if (vendorId == nullptr || productId == nullptr) {
        record.failure = DiskQueryFailure::DeviceId;
        return;
    }
    // A device without a serial number is named by its port, as the other platform
    // names such a device by its location instead of failing.
    const char* serial = Attribute(usbDevice, "serial");
    const std::string instance =
        serial != nullptr ? std::string(Trimmed(serial)) : udev_device_get_sysname(usbDevice);
    record.parentInstanceId = "USB\\VID_" + Upper(Trimmed(vendorId)) + "&PID_" +
                              Upper(Trimmed(productId)) + "\\" + instance;
}

// Any other disk: strings that can never read as a USB mass-storage disk.
void DescribeOtherDisk(udev_device* disk, DiskRecord& record) {
    udev_device* scsiDevice =
        udev_device_get_parent_with_subsystem_devtype(disk, "scsi", "scsi_device");
    if (scsiDevice != nullptr) {
        const char* vendor = Attribute(scsiDevice, "vendor");
        const char* model = Attribute(scsiDevice, "model");
        record.hardwareId =
            "SCSI\\Disk" + IdField(vendor ? vendor : "", 8) + IdField(model ? model : "", 16);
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

// The USB interface above a USB disk, made straight from the disk's sys path (the
// directory above the SCSI host's "/hostN/"): walking up through every ancestor would
// make a device object for each, and a disk outside any USB tree needs none.
UdevDevicePtr UsbInterfaceAbove(udev* context, udev_device* disk) {
    const std::string_view path = udev_device_get_syspath(disk);
    const std::size_t host = path.find("/host");
    if (path.find("/usb") == std::string_view::npos || host == std::string_view::npos) {
        return nullptr;
    }
    const std::string prefix(path.substr(0, host));
    UdevDevicePtr interface(udev_device_new_from_syspath(context, prefix.c_str()));
    const char* subsystem = interface ? udev_device_get_subsystem(interface.get()) : nullptr;
    const char* type = interface ? udev_device_get_devtype(interface.get()) : nullptr;
    if (subsystem == nullptr || type == nullptr || std::strcmp(subsystem, "usb") != 0 ||
        std::strcmp(type, "usb_interface") != 0) {
        return nullptr;
    }
    return interface;
}

DiskRecord DescribeDisk(udev* context, udev_device* disk) {
    DiskRecord record;
    // Without a sequence number (kernels before 5.15) no path could prove which disk it
    // reaches, so the disk gets none and cannot be opened.
    if (const auto diskSeq = DiskSeqOf(disk)) {
        record.interfacePath = DiskSeqPath(*diskSeq);
    }
    const UdevDevicePtr interface = UsbInterfaceAbove(context, disk);
    if (IsUsbStorageInterface(interface.get())) {
        DescribeUsbStorageDisk(disk, interface.get(), record);
    } else {
        DescribeOtherDisk(disk, record);
    }
    return record;
}

}  // namespace

UdevDiskEnumerator::UdevDiskEnumerator() : context_(udev_new()) {}

bool UdevDiskEnumerator::EnumerateDisks(std::vector<DiskRecord>& disks) {
    disks.clear();
    if (!context_) {
        return false;
    }
    UdevEnumeratePtr enumerate(udev_enumerate_new(context_.get()));
    if (!enumerate || udev_enumerate_add_match_subsystem(enumerate.get(), "block") < 0 ||
        udev_enumerate_add_match_property(enumerate.get(), "DEVTYPE", "disk") < 0 ||
        udev_enumerate_scan_devices(enumerate.get()) < 0) {
        return false;
    }
    // The enumeration already had to read each device's type: only disks are kept, so
    // that no partition is made into a device object again below.
    std::vector<UdevDevicePtr> found;
    udev_list_entry* entry = nullptr;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumerate.get())) {
        UdevDevicePtr disk(
            udev_device_new_from_syspath(context_.get(), udev_list_entry_get_name(entry)));
        const char* type = disk ? udev_device_get_devtype(disk.get()) : nullptr;
        if (type != nullptr && std::strcmp(type, "disk") == 0) {
            found.push_back(std::move(disk));
        }
    }
    std::sort(found.begin(), found.end(), [](const UdevDevicePtr& a, const UdevDevicePtr& b) {
        return std::strcmp(udev_device_get_syspath(a.get()), udev_device_get_syspath(b.get())) < 0;
    });
    for (const UdevDevicePtr& disk : found) {
        disks.push_back(DescribeDisk(context_.get(), disk.get()));
    }
    return true;
}

}  // namespace parvo::linux_platform

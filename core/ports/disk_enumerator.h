#pragma once

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace parvo {

// The disk record's two ID strings are the core's own input format, in the reference
// platform's spelling. Every adapter writes them with the helpers below, whatever its
// own system calls the same facts; the core reads them when it looks for the stick
// (device/usb_found.cpp).
//
//   hardwareId       = "USBSTOR\Disk" vendor product revision  ; a USB mass-storage disk
//                    | any other text                          ; any other disk: skipped
//   vendor, product, revision
//                    = the SCSI inquiry's fields, each written by HardwareIdField to 8,
//                      16 and 4 characters
//   parentInstanceId = "USB\VID_" hex4 "&PID_" hex4 "\" serial  ; the parent is a USB device
//                    | any other text                          ; skipped
//   hex4             = four upper-case hexadecimal digits
//   serial           = the USB device's serial number as it reports it; one without a
//                      serial is named by its port instead
//
// Only the prefix "USBSTOR\Disk" of a hardware ID is looked at. In a parent ID the core
// finds "VID_" and "PID_" wherever they are, and the serial one character after the
// product ID's digits. A hardware ID of 260 characters or more, or a parent ID of 160 or
// more, counts as a query that failed.
inline constexpr std::string_view kUsbStorageHardwareIdPrefix = "USBSTOR\\Disk";

namespace disk_id_detail {

inline std::string_view Trimmed(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) {
        text.remove_suffix(1);
    }
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) {
        text.remove_prefix(1);
    }
    return text;
}

inline std::string Upper(std::string_view text) {
    std::string result(Trimmed(text));
    for (char& c : result) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return result;
}

}  // namespace disk_id_detail

// One field of a hardware ID: blanks around the text dropped, blanks and unprintable
// characters inside written '_', padded with '_' to `width` (a longer text is kept whole).
inline std::string HardwareIdField(std::string_view text, std::size_t width) {
    std::string field(disk_id_detail::Trimmed(text));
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

// A USB mass-storage disk's hardware ID, from its inquiry's vendor, product and revision
// text as the device gave it.
inline std::string UsbStorageHardwareId(std::string_view vendor, std::string_view product,
                                        std::string_view revision) {
    return std::string(kUsbStorageHardwareIdPrefix) + HardwareIdField(vendor, 8) +
           HardwareIdField(product, 16) + HardwareIdField(revision, 4);
}

// The instance ID of a disk's USB parent. The IDs are hexadecimal text as the system
// gives it (blanks around it dropped, upper-cased here), or numbers.
inline std::string UsbParentInstanceId(std::string_view vendorId, std::string_view productId,
                                       std::string_view serial) {
    return "USB\\VID_" + disk_id_detail::Upper(vendorId) + "&PID_" +
           disk_id_detail::Upper(productId) + "\\" + std::string(serial);
}
inline std::string UsbParentInstanceId(std::uint16_t vendorId, std::uint16_t productId,
                                       std::string_view serial) {
    char vendor[8];
    char product[8];
    std::snprintf(vendor, sizeof vendor, "%04X", vendorId);
    std::snprintf(product, sizeof product, "%04X", productId);
    return UsbParentInstanceId(vendor, product, serial);
}

// Which of the per-disk platform queries failed; the queries run in this order and the
// strings of a failed query and of those after it are left empty.
enum class DiskQueryFailure {
    None,
    HardwareId,  // the disk's hardware ID could not be read
    Parent,      // the disk has no parent device
    DeviceId,    // the parent's instance ID could not be read
};

// What the platform tells about one present disk.
struct DiskRecord {
    std::string interfacePath;     // the path OpenDevice opens for this disk
    std::string hardwareId;        // first hardware ID, in the grammar above
    std::string parentInstanceId;  // the parent device's instance ID, in the grammar above
    // The USB port the disk's USB device is plugged into, as the system names the path
    // from the root hub ("1-1.3": bus 1, root port 1, hub port 3); empty for a disk that
    // is not on USB. It stays the same while the stick restarts into other code and comes
    // back with another product ID and serial, so the station knows a stick by it.
    std::string portPath;
    DiskQueryFailure failure = DiskQueryFailure::None;
};

// Disk enumeration port.
class DiskEnumerator {
  public:
    virtual ~DiskEnumerator() = default;

    // Replaces `disks` with the disks present now, in an order that is stable within one
    // call. Returns false when the set of present disks cannot be obtained at all.
    virtual bool EnumerateDisks(std::vector<DiskRecord>& disks) = 0;
};

}  // namespace parvo

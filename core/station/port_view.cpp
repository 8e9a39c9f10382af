/*
 * Narrows the platform's disk listing to one USB port and recognises a Parvo stick there from the
 * parent instance ID. Each EnumerateDisks call counts itself in listings_, fills all_ from the
 * platform, and passes on only the records on port_. The first record there that IdentifyStick
 * accepts sets present_ and stick_.
 */
#include "station/port_view.h"

#include <algorithm>

#include "device/usb_found.h"

namespace parvo::station {

namespace {

// The four hexadecimal digits after `key` in a parent instance ID, if they are there.
bool ReadId(std::string_view id, std::string_view key, std::uint16_t& value, std::size_t& end) {
    const std::size_t at = id.find(key);
    // Four characters must follow the key: a key found at 4 with size 4 needs an ID of at least 12
    // characters.
    if (at == std::string_view::npos || at + key.size() + 4 > id.size()) {
        return false;
    }
    value = ParseHex4(id.substr(at + key.size(), 4));
    // end ends just past the digits; PID_ is read second, so the serial is taken after the product
    // ID.
    end = at + key.size() + 4;
    return true;
}

}  // namespace

bool IdentifyStick(const DiskRecord& record, StickIdentity& identity) {
    if (record.failure != DiskQueryFailure::None ||
        !std::string_view(record.hardwareId).starts_with(kUsbStorageMarker)) {
        return false;
    }
    const std::string_view parent = record.parentInstanceId;
    std::size_t end = 0;
    StickIdentity found;
    if (!ReadId(parent, "VID_", found.vendorId, end) ||
        !ReadId(parent, "PID_", found.productId, end)) {
        return false;
    }
    if (std::find(ACCEPTED_VENDOR_IDS.begin(), ACCEPTED_VENDOR_IDS.end(), found.vendorId) ==
            ACCEPTED_VENDOR_IDS.end() ||
        (found.productId != MODE_MASK_CODE && found.productId != MODE_PROTECT_CODE &&
         found.productId != MODE_APP_OTA_CODE)) {
        return false;
    }
    // The serial begins one character after the product ID's digits.
    found.serial = end + 1 < parent.size() ? std::string(parent.substr(end + 1)) : std::string();
    identity = std::move(found);
    return true;
}

bool PortDiskView::EnumerateDisks(std::vector<DiskRecord>& disks) {
    ++listings_;
    disks.clear();
    if (!disks_.EnumerateDisks(all_)) {
        return false;
    }
    // present_ is reset only after a successful listing; stick_ keeps the last stick found until
    // another replaces it.
    present_ = false;
    for (DiskRecord& record : all_) {
        if (record.portPath != port_) {
            continue;
        }
        StickIdentity identity;
        if (!present_ && IdentifyStick(record, identity)) {
            present_ = true;
            stick_ = std::move(identity);
        }
        disks.push_back(std::move(record));
    }
    return true;
}

}  // namespace parvo::station

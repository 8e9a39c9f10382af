#include "device/usb_found.h"

#include <cstdio>
#include <string>
#include <vector>

#include "app/orlimb_isp_dlg.h"
#include "device/device_handle.h"
#include "device/open_stick.h"

namespace parvo {

namespace {

// Capacities of the platform's buffers: a longer hardware ID or parent ID cannot be read.
constexpr std::size_t kHardwareIdCapacity = 260;
constexpr std::size_t kParentIdCapacity = 160;
// "SN:%s" goes into an 80-character line, terminator included.
constexpr std::size_t kSerialLineCapacity = 80;

bool IsAcceptedVendor(std::uint32_t vendorId) {
    for (std::uint32_t entry : ACCEPTED_VENDOR_IDS) {
        if (entry == 0) {
            return false;
        }
        if (entry == vendorId) {
            return true;
        }
    }
    return false;
}

bool IsStickProduct(std::uint16_t productId) {
    return productId == MODE_MASK_CODE || productId == MODE_PROTECT_CODE ||
           productId == MODE_APP_OTA_CODE;
}

}  // namespace

std::uint16_t ParseHex4(std::string_view text) {
    std::uint16_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        const char c = i < text.size() ? text[i] : '\0';
        value = static_cast<std::uint16_t>(value << 4);
        if (c >= '0' && c <= '9') {
            value = static_cast<std::uint16_t>(value + (c - '0'));
        } else if (c >= 'A' && c <= 'F') {
            value = static_cast<std::uint16_t>(value + (c - 'A' + 10));
        }
    }
    return value;
}

DeviceMode USBFound(COrlimbISPDlg& dlg) {
    std::vector<DiskRecord> disks;
    if (!dlg.ports().disks.EnumerateDisks(disks)) {
        dlg.AppendLog("USBFound handle error");
        return MODE_NONE;
    }
    UpdaterState& state = dlg.state;
    state.applicationCode = false;
    state.deviceReady = false;
    state.maskProbeTicks = 0;
    state.stickRefusal = OpenError::None;
    DeviceMode result = MODE_NONE;

    for (const DiskRecord& disk : disks) {
        if (disk.failure == DiskQueryFailure::HardwareId ||
            disk.hardwareId.size() >= kHardwareIdCapacity) {
            dlg.AppendLog("USBFound get registry property error");
            break;
        }
        if (disk.failure == DiskQueryFailure::Parent) {
            dlg.AppendLog("USBFound get parent ID error");
            break;
        }
        if (disk.failure == DiskQueryFailure::DeviceId ||
            disk.parentInstanceId.size() >= kParentIdCapacity) {
            dlg.AppendLog("USBFound get device id error");
            break;
        }
        if (!disk.hardwareId.starts_with(kUsbStorageMarker)) {
            continue;
        }
        const std::string_view parentId = disk.parentInstanceId;
        const std::size_t vidAt = parentId.find("VID_");
        const std::size_t pidAt = parentId.find("PID_");
        // Without both markers the parent is no USB device of ours: skipped unlogged.
        if (vidAt == std::string_view::npos || pidAt == std::string_view::npos) {
            continue;
        }
        const std::uint16_t vendorId = ParseHex4(parentId.substr(vidAt + 4));
        const std::uint16_t productId = ParseHex4(parentId.substr(pidAt + 4));
        char line[kSerialLineCapacity];
        std::snprintf(line, sizeof line, "VID:%04X PID:%04X", vendorId, productId);
        dlg.AppendLog(line);

        // The serial follows "PID_", its four digits and one separator. A parent ID that
        // ends before that has no serial: "SN:" is logged bare, and a stick in
        // application/OTA mode then counts as running application code. Digits cut off
        // by the end of the ID read as 0, as any non-digit does.
        const std::size_t serialAt = pidAt + 9;
        const std::string_view serial =
            serialAt < parentId.size() ? parentId.substr(serialAt) : std::string_view();
        // A serial too long for the line is shown cut; the marker test sees it whole.
        std::snprintf(line, sizeof line, "SN:%.*s", static_cast<int>(serial.size()), serial.data());
        dlg.AppendLog(line);

        if (!IsAcceptedVendor(vendorId) || !IsStickProduct(productId)) {
            continue;
        }
        // A path that does not fit whole is never cut: a cut path could name another
        // disk. Such a stick is treated as one that cannot be opened.
        if (disk.interfacePath.size() > kDevicePathCapacity - 2) {
            dlg.AppendLog("Open N-TORVA USB device failed.");
            continue;
        }
        state.devicePath = disk.interfacePath;
        // The test open only sends what changes nothing: it leaves a mounted volume be.
        OpenFailure failure;
        DeviceHandle handle =
            OpenDevice(dlg.ports().devices, state.devicePath, OpenAccess::Query, &failure);
        if (!handle.IsValid()) {
            dlg.AppendLog("Open N-TORVA USB device failed.");
            ExplainOpenRefusal(dlg, failure.error);
            // While a box is open the stick may be held by the run that opened the box: the
            // tool's own handle is no other program's.
            if (!(failure.error == OpenError::Busy && dlg.BoxOpen())) {
                state.stickRefusal = failure.error;
            }
            continue;
        }
        dlg.AppendLog("Open N-TORVA USB device Passed.");
        if (productId == MODE_MASK_CODE) {
            dlg.AppendLog("Run Code at Mask Code");
        } else if (productId == MODE_PROTECT_CODE) {
            dlg.AppendLog("Run Code at Protect_Code");
            state.deviceReady = true;
        } else {
            dlg.AppendLog("Run Code at Application/OTA Code");
            if (serial.starts_with(kOtaSerialMarker)) {
                dlg.AppendLog("Run Code at OTA Code");
                state.applicationCode = false;
            } else {
                dlg.AppendLog("Run Code at Application Code");
                state.applicationCode = true;
            }
            state.deviceReady = true;
        }
        handle.Close();
        result = productId;
    }

    dlg.AppendLog(state.deviceReady ? "USB device found!" : "USB device not found!");
    return result;
}

}  // namespace parvo

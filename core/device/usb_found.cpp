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

// One character of UTF-8 text: how many bytes it takes and how many wide characters the
// platform's buffers count for it (two for one outside the basic plane). A byte that
// starts no valid sequence is one character of its own.
struct Utf8Character {
    std::size_t bytes = 1;
    std::size_t units = 1;
    bool valid = false;
};

Utf8Character NextCharacter(std::string_view text) {
    const auto lead = static_cast<unsigned char>(text[0]);
    std::size_t length = 0;
    std::uint32_t lowest = 0;
    if (lead < 0x80) {
        return {1, 1, true};
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2;
        lowest = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        lowest = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        lowest = 0x10000;
    } else {
        return {};
    }
    if (text.size() < length) {
        return {};
    }
    std::uint32_t code = lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[i]);
        if ((next & 0xC0) != 0x80) {
            return {};
        }
        code = code << 6 | (next & 0x3F);
    }
    if (code < lowest || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
        return {};
    }
    return {length, code >= 0x10000 ? 2u : 1u, true};
}

// The length of `text` as the platform's wide-character buffers count it.
std::size_t WideLength(std::string_view text) {
    std::size_t units = 0;
    while (!text.empty()) {
        const Utf8Character c = NextCharacter(text);
        units += c.units;
        text.remove_prefix(c.bytes);
    }
    return units;
}

// The serial as the log shows it, at most `limit` characters: a device may put line
// breaks, control characters or bytes that are no text into it, and those must not reach
// the log as they are, so they show as \xNN; a character is never cut in two.
std::string ShownSerial(std::string_view serial, std::size_t limit) {
    std::string shown;
    std::size_t characters = 0;
    while (!serial.empty()) {
        const Utf8Character c = NextCharacter(serial);
        const auto lead = static_cast<unsigned char>(serial[0]);
        const bool escaped = !c.valid || lead < 0x20 || lead == 0x7F;
        const std::size_t width = escaped ? 4 : c.units;
        if (characters + width > limit) {
            break;
        }
        if (escaped) {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02X", lead);
            shown += hex;
        } else {
            shown.append(serial.substr(0, c.bytes));
        }
        characters += width;
        serial.remove_prefix(c.bytes);
    }
    return shown;
}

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
    // The path of the stick that gave the result: the mode and the path the later runs open
    // must be one stick's, or a stick refused after another was taken would receive the
    // other's programming.
    DevicePath resultPath;

    for (const DiskRecord& disk : disks) {
        if (disk.failure == DiskQueryFailure::HardwareId ||
            WideLength(disk.hardwareId) >= kHardwareIdCapacity) {
            dlg.AppendLog("USBFound get registry property error");
            break;
        }
        if (disk.failure == DiskQueryFailure::Parent) {
            dlg.AppendLog("USBFound get parent ID error");
            break;
        }
        if (disk.failure == DiskQueryFailure::DeviceId ||
            WideLength(disk.parentInstanceId) >= kParentIdCapacity) {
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
        dlg.AppendLog("SN:" + ShownSerial(serial, kSerialLineCapacity - 1 - 3));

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
            dlg.ports().diagnostics.OpenRefused(
                {std::string(state.devicePath.view()), OpenAccess::Query, failure});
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
        resultPath = state.devicePath.view();
    }
    if (result != MODE_NONE) {
        state.devicePath = resultPath.view();
    }

    dlg.AppendLog(state.deviceReady ? "USB device found!" : "USB device not found!");
    return result;
}

}  // namespace parvo

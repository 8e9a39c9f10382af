#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "app/updater_state.h"
#include "ports/disk_enumerator.h"

namespace parvo {

class COrlimbISPDlg;

// Vendor IDs under which the stick enumerates; every one accepts the three product IDs.
inline constexpr std::array<std::uint32_t, 3> ACCEPTED_VENDOR_IDS = {0x0A81, 0x2175, 0};
inline constexpr std::string_view kOtaSerialMarker = "00000000EF32";
inline constexpr std::string_view kUsbStorageMarker = kUsbStorageHardwareIdPrefix;

// Reads exactly four characters as upper-case hexadecimal; any other character, and a
// position past the end, counts as the digit 0.
std::uint16_t ParseHex4(std::string_view text);

// Finds the stick among the present disks, keeps its path, logs what it sees and
// returns the product ID of the last accepted stick that opened, or MODE_NONE.
DeviceMode USBFound(COrlimbISPDlg& dlg);

}  // namespace parvo

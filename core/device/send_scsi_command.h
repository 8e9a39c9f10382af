#pragma once

#include <cstdint>

#include "device/device_handle.h"
#include "ports/device_io.h"

namespace parvo {

class COrlimbISPDlg;

inline constexpr int kScsiAttempts = 3;
inline constexpr unsigned kScsiTimeoutSeconds = 30;
inline constexpr std::size_t kSenseLength = 96;
inline constexpr std::uint8_t kScsiStatusGood = 0x00;

// Carries one vendor command block and its data phase to the stick: up to three
// attempts, one "SendSCSICommand FAIL : >0x%x<" line per failed attempt. An attempt
// succeeds only when the stick completed it with status GOOD, so that a checksum the
// stick rejects can never read as verified. `buffer` is used in place. `answered`, when
// given, tells whether the stick answered any attempt with a status: a failure without
// one is the transport's, and says nothing about the stick.
bool SendSCSICommand(std::uint8_t cdbLength, const std::uint8_t* cdb, COrlimbISPDlg& dlg,
                     DeviceHandle& handle, void* buffer, std::uint32_t length,
                     DataDirection direction, bool* answered = nullptr);

}  // namespace parvo

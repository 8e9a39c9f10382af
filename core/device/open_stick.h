#pragma once

#include <string_view>

#include "device/device_handle.h"
#include "ports/device_io.h"

namespace parvo {

class COrlimbISPDlg;

// Said when the platform refused the stick for lack of permission: the stick is there,
// and only the system's access rules stand in the way.
inline constexpr std::string_view kPermissionRefusedText =
    "Access to the stick was refused: install the tool's udev rule "
    "(70-parvo-stick.rules), then unplug the stick and plug it in again.";

// Appends kPermissionRefusedText when `error` is a refused permission; true if it did.
bool ExplainOpenRefusal(COrlimbISPDlg& dlg, OpenError error);

// Opens the found stick (devicePath) for a check, a sequence or the Update command; when
// that fails, logs "Open USB device failed." and what to do if permission was refused.
// The reason goes to `error` when given.
DeviceHandle OpenStick(COrlimbISPDlg& dlg, OpenError* error = nullptr);

}  // namespace parvo

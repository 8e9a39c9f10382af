#pragma once

#include "app/open_refusal_advice.h"
#include "device/device_handle.h"
#include "ports/device_io.h"

namespace parvo {

class COrlimbISPDlg;

// Appends the platform's words for a refused permission when `error` is one; true if it did.
bool ExplainOpenRefusal(COrlimbISPDlg& dlg, OpenError error);

// Opens the found stick (devicePath) for a check, a sequence or the Update command; when
// that fails, logs "Open USB device failed." and what to do if permission was refused.
// The refusal goes to `failure` when given.
DeviceHandle OpenStick(COrlimbISPDlg& dlg, OpenAccess access, OpenFailure* failure = nullptr);

}  // namespace parvo

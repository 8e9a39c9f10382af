#include "device/open_stick.h"

#include "app/orlimb_isp_dlg.h"

namespace parvo {

bool ExplainOpenRefusal(COrlimbISPDlg& dlg, OpenError error) {
    if (error != OpenError::PermissionDenied) {
        return false;
    }
    dlg.AppendLog(kPermissionRefusedText);
    return true;
}

DeviceHandle OpenStick(COrlimbISPDlg& dlg, OpenError* error) {
    OpenError reason = OpenError::None;
    DeviceHandle handle = OpenDevice(dlg.ports().devices, dlg.state.devicePath, &reason);
    if (!handle.IsValid()) {
        dlg.AppendLog("Open USB device failed.");
        ExplainOpenRefusal(dlg, reason);
    }
    if (error != nullptr) {
        *error = reason;
    }
    return handle;
}

}  // namespace parvo

/*
 * Opens the stick at the path the last detection kept and, on failure, logs a line, reports the
 * refusal to diagnostics and adds permission advice. The handle is returned either way, so callers
 * must check IsValid.
 */
#include "device/open_stick.h"

#include <string>

#include "app/orlimb_isp_dlg.h"

namespace parvo {

bool ExplainOpenRefusal(COrlimbISPDlg& dlg, OpenError error) {
    if (error != OpenError::PermissionDenied) {
        return false;
    }
    dlg.AppendLog(dlg.ports().devices.RefusalWords().permissionDenied);
    return true;
}

DeviceHandle OpenStick(COrlimbISPDlg& dlg, OpenAccess access, OpenFailure* failure) {
    OpenFailure refusal;
    DeviceHandle handle = OpenDevice(dlg.ports().devices, dlg.state.devicePath, access, &refusal);
    if (!handle.IsValid()) {
        dlg.AppendLog("Open USB device failed.");
        dlg.ports().diagnostics.OpenRefused(
            {std::string(dlg.state.devicePath.view()), access, refusal});
        ExplainOpenRefusal(dlg, refusal.error);
    }
    if (failure != nullptr) {
        *failure = std::move(refusal);
    }
    return handle;
}

}  // namespace parvo

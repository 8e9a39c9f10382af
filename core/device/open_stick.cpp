#include "device/open_stick.h"

#include "app/orlimb_isp_dlg.h"

namespace parvo {

std::string OpenRefusalAdvice(const OpenFailure& failure) {
    switch (failure.error) {
        case OpenError::PermissionDenied:
            return std::string(kPermissionRefusedText);
        case OpenError::Busy:
            return std::string(kStickHeldText);
        case OpenError::Mounted: {
            std::string text = "The stick's volume at " + failure.mountPoint +
                               " is in use and could not be unmounted";
            text += failure.reason.empty() ? "." : ": " + failure.reason;
            if (text.back() != '.') {
                text += '.';
            }
            text +=
                "\r\n\r\nNothing was sent to the stick. Close every file and window open on "
                "the volume, or eject it in the file manager, then press Update F/W again.";
            return text;
        }
        case OpenError::None:
        case OpenError::NotFound:
        case OpenError::Other:
            break;
    }
    return {};
}

bool ExplainOpenRefusal(COrlimbISPDlg& dlg, OpenError error) {
    if (error != OpenError::PermissionDenied) {
        return false;
    }
    dlg.AppendLog(kPermissionRefusedText);
    return true;
}

DeviceHandle OpenStick(COrlimbISPDlg& dlg, OpenAccess access, OpenFailure* failure) {
    OpenFailure refusal;
    DeviceHandle handle = OpenDevice(dlg.ports().devices, dlg.state.devicePath, access, &refusal);
    if (!handle.IsValid()) {
        dlg.AppendLog("Open USB device failed.");
        ExplainOpenRefusal(dlg, refusal.error);
    }
    if (failure != nullptr) {
        *failure = std::move(refusal);
    }
    return handle;
}

}  // namespace parvo

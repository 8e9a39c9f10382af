#include "device/open_refusal.h"

#include "app/orlimb_isp_dlg.h"

namespace parvo {

bool ExplainOpenRefusal(COrlimbISPDlg& dlg, OpenError error) {
    if (error != OpenError::PermissionDenied) {
        return false;
    }
    dlg.AppendLog(kPermissionRefusedText);
    return true;
}

}  // namespace parvo

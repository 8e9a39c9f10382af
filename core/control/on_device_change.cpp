#include "app/orlimb_isp_dlg.h"

namespace parvo {

bool COrlimbISPDlg::OnDeviceChange(unsigned eventType, std::uintptr_t /*eventData*/) {
    // Any device's arrival or removal re-detects the stick; which device it was is not
    // examined.
    if (eventType == kDeviceArrival || eventType == kDeviceRemoveComplete) {
        Detect();
        // The stick may have been replaced by another on the same path.
        state.unanswered = {};
        state.mask0210 = false;
        state.ef64State = EF64_UNKNOWN;
        state.ef32State = EF32_UNKNOWN;
        // A press that waits for the checks holds only while a stick in application code
        // is there to be checked: the stick's removal or another code drops it.
        if (!state.deviceReady || !state.applicationCode) {
            state.updateAwaitsChecks = false;
        }
        if (!state.deviceReady) {
            EnableUpdateButton(false);
        }
        RefreshUpdateHint();
        TellStickRefusal();
    }
    return true;
}

}  // namespace parvo

#include "app/orlimb_isp_dlg.h"
#include "device/usb_found.h"

namespace parvo {

void COrlimbISPDlg::Detect() {
    const DevicePath before = state.devicePath;
    state.deviceMode = USBFound(*this);
    // Another path is another attachment: what its predecessor left unanswered is not its.
    if (state.devicePath.view() != before.view()) {
        state.unanswered = {};
    }
    // A stick in mask mode becomes ready only through the mask-code probe.
    state.deviceReady = state.deviceMode != MODE_NONE && state.deviceMode != MODE_MASK_CODE;
}

}  // namespace parvo

#include "app/orlimb_isp_dlg.h"
#include "device/usb_found.h"

namespace parvo {

void COrlimbISPDlg::Detect() {
    state.deviceMode = USBFound(*this);
    // A stick in mask mode becomes ready only through the mask-code probe.
    state.deviceReady = state.deviceMode != MODE_NONE && state.deviceMode != MODE_MASK_CODE;
}

}  // namespace parvo

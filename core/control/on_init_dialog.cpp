#include "app/orlimb_isp_dlg.h"
#include "firmware/embedded_images.h"

namespace parvo {

bool COrlimbISPDlg::OnInitDialog() {
    state.autoUpdateCountdown = 0;
    SetStatusPicture(PICTURE_IDLE);
    ResetProgress();
    EnableUpdateButton(false);
    Detect();
    RefreshUpdateHint();
    // Without all images the dialog runs as its template left it, and without a timer.
    if (!LoadEmbeddedImages(*this)) {
        return true;
    }
    ports_.controls.DisableDiagnosticControls();
    ports_.controls.FitWindowToStatusArea();
    ports_.controls.StartSupervisionTimer();
    // A stick found in mask mode now is probed at the second tick.
    state.maskProbeTicks = 3;
    state.restartPending = false;
    return true;
}

}  // namespace parvo

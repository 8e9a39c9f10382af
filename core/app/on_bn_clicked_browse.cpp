#include "app/orlimb_isp_dlg.h"

namespace parvo {

void COrlimbISPDlg::OnBnClickedBrowse() {
    if (std::optional<std::string> path = ports_.controls.ChooseFirmwareFile()) {
        SetFilePathText(*path);
        state.fileSelected = true;
    }
    // Also on cancel: the next tick classifies the stick again.
    state.ef64State = EF64_UNKNOWN;
    state.ef32State = EF32_UNKNOWN;
    RefreshUpdateHint();
}

}  // namespace parvo

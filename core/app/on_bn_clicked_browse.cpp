#include "app/orlimb_isp_dlg.h"

namespace parvo {

void COrlimbISPDlg::OnBnClickedBrowse() {
    // The file was checked against the stick at the press, and the press posted after the
    // restart writes it: another choice now would be written unchecked.
    if (UpdateUnderWay(state)) {
        return;
    }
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

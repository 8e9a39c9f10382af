#include "app/orlimb_isp_dlg.h"

namespace parvo {

void COrlimbISPDlg::OnSysCommand(unsigned id, long parameter) {
    // Help is tested first: 17 AND 0xFFF0 is 16 as well.
    if (id == kSysCommandHelp) {
        ports_.controls.ShowHelpDialog();
    } else if ((id & 0xFFF0) == kSysCommandAbout) {
        ports_.controls.ShowAboutDialog();
    } else {
        ports_.controls.DefaultSysCommand(id, parameter);
    }
}

}  // namespace parvo

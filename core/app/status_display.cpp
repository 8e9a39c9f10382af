#include "app/orlimb_isp_dlg.h"

namespace parvo {

void COrlimbISPDlg::AppendLog(std::string_view text) {
    ports_.controls.LogAppended(log_.Append(text));
}

void COrlimbISPDlg::ClearLog() {
    log_.Clear();
    ports_.controls.LogCleared();
}

void COrlimbISPDlg::SetStatusPicture(Picture picture) {
    state.statusPicture = picture;
    ports_.controls.ShowStatusPicture(picture);
}

void COrlimbISPDlg::StepProgress() {
    ++state.progressPosition;
    ports_.controls.ShowProgress(state.progressPosition);
}

void COrlimbISPDlg::ResetProgress() {
    state.progressPosition = 0;
    ports_.controls.ShowProgress(0);
}

void COrlimbISPDlg::EnableUpdateButton(bool enabled) {
    state.updateButtonEnabled = enabled;
    ports_.controls.EnableUpdateButton(enabled);
}

void COrlimbISPDlg::SetFilePathText(std::string_view path) {
    state.fileNameText.assign(path);
    ports_.controls.ShowFilePath(path);
}

}  // namespace parvo

/*
 * Each method updates the dialog's state or log first, then mirrors the change to the controls
 * port, so the state and what is shown stay in step. The hint and under-way refreshes remember
 * what they last showed and call the port only on a change. TellStickRefusal uses refusalToldFor
 * so that each attachment's refusal box is shown once.
 */
#include "app/orlimb_isp_dlg.h"

#include "app/open_refusal_advice.h"
#include "app/update_button_hint.h"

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
    RefreshUpdateHint();
}

void COrlimbISPDlg::ShowMessageBox(std::string_view text) {
    // openBoxes_ counts nested boxes for BoxOpen and drops again only when the port's call
    // returns.
    ++openBoxes_;
    ports_.controls.ShowMessageBox(text);
    --openBoxes_;
}

void COrlimbISPDlg::RefreshUpdateHint() {
    const std::string_view hint = UpdateButtonHint(state, ports_.devices.RefusalWords());
    // shownHint_ starts empty, so the first hint is always shown, even an empty one.
    if (shownHint_ == hint) {
        return;
    }
    shownHint_ = hint;
    ports_.controls.ShowUpdateButtonHint(hint);
}

void COrlimbISPDlg::RefreshUpdateUnderWay() {
    const bool underWay = UpdateUnderWay(state);
    if (shownUnderWay_ == underWay) {
        return;
    }
    shownUnderWay_ = underWay;
    ports_.controls.ShowUpdateUnderWay(underWay);
}

void COrlimbISPDlg::TellStickRefusal() {
    OpenFailure refusal;
    refusal.error = state.stickRefusal;
    const std::string advice = OpenRefusalAdvice(refusal, ports_.devices.RefusalWords());
    if (advice.empty()) {
        // A refusal with no advice forgets the attachment it was told for, so a later refusal on
        // the same path is told again.
        state.refusalToldFor = std::string_view();
        return;
    }
    if (state.refusalToldFor == state.devicePath.view()) {
        return;
    }
    // Marked first: the box's own loop may run detections that see the same refusal.
    state.refusalToldFor = state.devicePath.view();
    ShowMessageBox(advice);
}

void COrlimbISPDlg::SetFilePathText(std::string_view path) {
    state.fileNameText.assign(path);
    ports_.controls.ShowFilePath(path);
}

}  // namespace parvo

#include "app/update_button_hint.h"

namespace parvo {

std::string_view UpdateButtonHint(const UpdaterState& state, const OpenRefusalWords& words) {
    if (state.updateButtonEnabled) {
        return {};
    }
    // An update under way outranks everything: the button is held while it runs and while
    // the stick restarts.
    if (state.updateRunning) {
        return "An update is under way: do not unplug the stick.";
    }
    if (state.restartPending || state.autoUpdateCountdown != 0) {
        return "The update goes on by itself once the stick has restarted.";
    }
    if (state.stickRefusal == OpenError::PermissionDenied) {
        return words.permissionDenied;
    }
    if (state.stickRefusal == OpenError::Busy) {
        return words.busy;
    }
    if (state.deviceMode == MODE_MASK_CODE && !state.deviceReady) {
        return "The stick runs its mask code and is being identified.";
    }
    // Only a PASS or a FAIL leaves a stick that was found without being ready: it is
    // found again at its next arrival or by the periodic detection.
    if (!state.deviceReady && state.deviceMode != MODE_NONE) {
        if (state.statusPicture == PICTURE_PASS) {
            return "The stick restarts into its new firmware and is found again by itself.";
        }
        return "The stick is looked for again by itself; if it is not found within ten "
               "seconds, unplug it and plug it in again.";
    }
    if (!state.deviceReady) {
        return "No Parvo stick found: plug the stick in.";
    }
    if (!state.fileSelected) {
        return "Choose a firmware file (*.binx) with Browse first.";
    }
    return "The stick and the chosen file are being checked.";
}

}  // namespace parvo

#include "app/update_button_hint.h"

#include "app/open_refusal_advice.h"

namespace parvo {

std::string_view UpdateButtonHint(const UpdaterState& state) {
    if (state.updateButtonEnabled) {
        return {};
    }
    // An update under way outranks everything: the button is held while the stick restarts.
    if (state.restartPending || state.autoUpdateCountdown != 0) {
        return "The update goes on by itself once the stick has restarted.";
    }
    if (state.stickRefusal == OpenError::PermissionDenied) {
        return kPermissionRefusedText;
    }
    if (state.stickRefusal == OpenError::Busy) {
        return kStickHeldText;
    }
    if (state.deviceMode == MODE_MASK_CODE && !state.deviceReady) {
        return "The stick runs its mask code and is being identified.";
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

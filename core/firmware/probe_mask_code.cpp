#include "app/orlimb_isp_dlg.h"
#include "device/device_handle.h"
#include "device/isp_command_set.h"
#include "device/open_stick.h"
#include "firmware/version_checks.h"

namespace parvo {

void ProbeMaskCode(COrlimbISPDlg& dlg) {
    UpdaterState& state = dlg.state;
    DeviceHandle handle = OpenStick(dlg, OpenAccess::Query);
    CommandBlock block;
    // Only mask code answers the identification; its 128 bytes are not examined.
    if (!SendIspCommand(dlg, handle, block, ISP_CMD_IDENTIFY, 0, state.transferBuffer.data())) {
        state.deviceReady = false;
        dlg.AppendLog("Command Fail");
        return;
    }
    // Mask code 0110 refuses key slot 0: that refusal is its mark, not a failure.
    bool answered = false;
    const bool accepted =
        SendIspCommand(dlg, handle, block, ISP_CMD_SELECT_KEY, KEY_SLOT_PROBE,
                       state.transferBuffer.data(), IspDialect::MaskOrOta, &answered);
    if (answered) {
        state.unanswered.keySlotProbe = 0;
    }
    if (accepted) {
        dlg.AppendLog("Run Code at Mask Code 0210");
        state.mask0210 = true;
    } else if (answered || CountUnanswered(state.unanswered.keySlotProbe)) {
        dlg.AppendLog("Run Code at Mask Code 0110");
        state.mask0210 = false;
    } else {
        // No answer is no refusal: the mask code stays unknown and the timer probes again.
        state.deviceReady = false;
        dlg.AppendLog("Command Fail");
        return;
    }
    state.deviceReady = true;
}

}  // namespace parvo

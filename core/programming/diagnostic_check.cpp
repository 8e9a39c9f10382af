/*
 * Handles the TEST button. It opens the stick with claimed access, then erases the EF64
 * information page and runs both EF64 checksums, logging PASS or FAIL after each step.
 */
#include "app/orlimb_isp_dlg.h"
#include "device/device_handle.h"
#include "device/isp_command_set.h"
#include "device/open_stick.h"

namespace parvo {

void COrlimbISPDlg::OnBnClickedTest() {
    // TEST erases the information page: it claims the whole stick, as an update does.
    OpenFailure failure;
    DeviceHandle handle = OpenStick(*this, OpenAccess::Claim, &failure);
    if (!handle.IsValid()) {
        // A failed open also cancels any pending auto-update countdown, marks the status FAIL and
        // resets the progress.
        state.autoUpdateCountdown = 0;
        AppendLog("Updat FW.... FAIL");
        SetStatusPicture(PICTURE_FAIL);
        ResetProgress();
        // The box appears only when OpenRefusalAdvice has words for this failure.
        if (const std::string advice = OpenRefusalAdvice(failure, ports_.devices.RefusalWords());
            !advice.empty()) {
            ShowMessageBox(advice);
        }
        return;
    }
    CommandBlock block;
    const struct {
        const char* line;
        IspCommand command;
    } steps[] = {
        {"Erase EF64*8 Information Page", ISP_CMD_ERASE_EF64_INFO},
        {"EF64K*8 Main Memory Checksum", ISP_CMD_CHECKSUM_EF64_MAIN},
        {"EF64K*8 Information Page Checksum", ISP_CMD_CHECKSUM_EF64_INFO},
    };
    // A failed step does not stop the ones after it. Each command goes out with parameter 0 and
    // the transfer buffer.
    for (const auto& step : steps) {
        AppendLog(step.line);
        const bool ok =
            SendIspCommand(*this, handle, block, step.command, 0, state.transferBuffer.data());
        AppendLog(ok ? "PASS." : "FAIL.");
    }
    handle.Close();
}

}  // namespace parvo

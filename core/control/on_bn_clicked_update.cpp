#include "app/orlimb_isp_dlg.h"
#include "device/device_handle.h"
#include "device/isp_command_set.h"
#include "device/open_stick.h"
#include "programming/sequences.h"

namespace parvo {

namespace {

enum class Ending { Pass, Fail, HandOver, Refusal, AwaitChecks };

}  // namespace

void COrlimbISPDlg::OnBnClickedUpdate() {
    state.updateRunning = true;
    state.updateAwaitsChecks = false;
    RefreshUpdateUnderWay();
    ClearLog();
    SetStatusPicture(PICTURE_IDLE);

    std::unique_ptr<BinaryFile> file;
    DeviceHandle handle;
    Ending ending = Ending::Fail;
    // What the operator must do about a stick that could not be claimed, told once the
    // run has ended.
    std::string refusalAdvice;

    file = ports_.files.OpenForReading(state.fileNameText);
    if (!file) {
        AppendLog("Error opening input file.");
    } else if (OpenFailure failure;
               handle = OpenStick(*this, OpenAccess::Claim, &failure), !handle.IsValid()) {
        refusalAdvice = OpenRefusalAdvice(failure, ports_.devices.RefusalWords());
    } else if (state.deviceMode == MODE_MASK_CODE) {
        AppendLog("Run Code at Mask...");
        if (!state.mask0210) {
            ending = Ending::Refusal;
        } else {
            AppendLog("Mask 0210....");
            AppendLog("ISP EF32_0 - OTA.");
            if (!Run_Code_at_Mask0210_EF64_ISP_EF32_0_OTA(*this, handle)) {
                AppendLog("FAIL");
            } else {
                AppendLog("ISP EF64 - *.BinX.");
                const bool passed = Run_Code_at_Mask0210_or_OTA_ISP_EF64(*this, handle, *file);
                state.mask0210 = false;
                AppendLog(passed ? "PASS." : "FAIL.");
                ending = passed ? Ending::Pass : Ending::Fail;
            }
        }
    } else if (state.deviceMode == MODE_APP_OTA_CODE && !state.applicationCode) {
        AppendLog("Run Code at OTA ");
        const bool passed = Run_Code_at_Mask0210_or_OTA_ISP_EF64(*this, handle, *file);
        state.mask0210 = false;
        AppendLog(passed ? "PASS." : "FAIL.");
        ending = passed ? Ending::Pass : Ending::Fail;
    } else if (state.deviceMode == MODE_APP_OTA_CODE) {
        // Application code is not programmed here: the stick is handed over to its OTA
        // code, and the timer starts this command again once it shows up there.
        AppendLog("Run Code at Application ");
        // Without a classification of EF32_0 nothing is sent, so nothing is handed over:
        // the stick still runs its application code, and the press waits for the check
        // (repeated at the ticks) instead of counting on a restart that never comes.
        const bool awaitChecks = state.ef64State != EF64_ANTIQUE && state.ef32State == EF32_UNKNOWN;
        if (!awaitChecks) {
            state.restartPending = true;
            state.applicationCode = false;
        }
        ending = awaitChecks ? Ending::AwaitChecks : Ending::HandOver;
        switch (state.ef64State) {
            case EF64_ANTIQUE:
                AppendLog("EF64_Antique  -  ISP_CMD_EXECUTE");
                SendExecute(*this, handle);
                break;
            case EF64_OLD:
            case EF64_CURRENT:
            case EF64_NEW:
            case EF64_UNKNOWN:
                if (state.ef64State == EF64_OLD) {
                    AppendLog("EF64_Old");
                } else if (state.ef64State == EF64_CURRENT) {
                    AppendLog("EF64_current");
                } else if (state.ef64State == EF64_NEW) {
                    AppendLog("EF64_New");
                }
                if (state.ef32State == EF32_NO_CODE) {
                    if (!Run_Code_at_Mask0210_EF64_ISP_EF32_0_OTA(*this, handle)) {
                        AppendLog("FAIL.");
                        ending = Ending::Fail;
                    }
                } else if (!awaitChecks) {
                    AppendLog("ISP_CMD_EXECUTE");
                    SendExecute(*this, handle);
                }
                break;
        }
    } else if (state.deviceMode == MODE_PROTECT_CODE) {
        AppendLog("Run Code at Protect ISP EF64");
        const bool passed = Run_Code_at_Protect_ISP_EF64(*file, *this, handle);
        AppendLog(passed ? "PASS." : "FAIL.");
        ending = passed ? Ending::Pass : Ending::Fail;
    } else {
        ending = Ending::Refusal;
    }

    // The result, or the hand-over to the restart that restartPending now waits for. The
    // button's hint follows at once: a tooltip read now must not wait for the next tick.
    state.updateRunning = false;
    switch (ending) {
        case Ending::Pass:
            state.deviceReady = false;
            file.reset();
            handle.Close();
            AppendLog("Updat FW.... PASS !!");
            SetStatusPicture(PICTURE_PASS);
            ResetProgress();
            state.resultHoldTicks = 3;
            RefreshUpdateUnderWay();
            RefreshUpdateHint();
            break;
        case Ending::Fail:
            state.deviceReady = false;
            file.reset();
            handle.Close();
            state.autoUpdateCountdown = 0;
            AppendLog("Updat FW.... FAIL !!");
            SetStatusPicture(PICTURE_FAIL);
            ResetProgress();
            state.resultHoldTicks = 3;
            RefreshUpdateUnderWay();
            RefreshUpdateHint();
            // The operator pressed the button and must learn what to do; everything is
            // final before the box.
            if (!refusalAdvice.empty()) {
                ShowMessageBox(refusalAdvice);
            }
            break;
        case Ending::HandOver:
            state.deviceReady = false;
            file.reset();
            handle.Close();
            RefreshUpdateUnderWay();
            RefreshUpdateHint();
            break;
        case Ending::AwaitChecks:
            // The stick stays ready as it was; the tick that classifies EF32_0 presses
            // again, or the operator does.
            state.updateAwaitsChecks = true;
            file.reset();
            handle.Close();
            RefreshUpdateUnderWay();
            RefreshUpdateHint();
            break;
        case Ending::Refusal:
            RefreshUpdateUnderWay();
            RefreshUpdateHint();
            // The stick stays held while the box is open, so that a detection made in its
            // loop cannot open it.
            ShowMessageBox(
                "Your device's current firmware version is not supported to update. "
                "\r\nPlease return the product to manufacturer.");
            handle.Close();
            file.reset();
            break;
    }
}

}  // namespace parvo

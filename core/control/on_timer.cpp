#include "app/orlimb_isp_dlg.h"
#include "firmware/version_checks.h"

namespace parvo {

namespace {

constexpr std::int8_t kDetectAfterTicks = 10;  // detect at the 11th tick without a stick
constexpr std::int8_t kProbeAfterTicks = 5;
constexpr std::int32_t kAutoUpdateTicks = 2;

}  // namespace

void COrlimbISPDlg::OnTimer(unsigned /*timerId*/) {
    ++state.detectTicks;
    ++state.maskProbeTicks;

    bool ready = state.deviceReady;
    if (!ready && state.detectTicks > kDetectAfterTicks) {
        state.detectTicks = 0;
        Detect();
        if (!state.deviceReady) {
            EnableUpdateButton(false);
        }
        ready = state.deviceReady;
    }

    if (ready) {
        state.detectTicks = 0;
        if (!state.fileSelected) {
            EnableUpdateButton(false);
        } else {
            if (state.applicationCode) {
                state.restartPending = false;
                if (state.ef64State == EF64_UNKNOWN) {
                    Check_Application_Version(*this);
                }
                // Also repeats an EF32_0 check that ended unclassified, which would leave
                // the Update command nothing to do.
                if (state.ef64State > EF64_ANTIQUE && state.ef32State == EF32_UNKNOWN) {
                    Check_OTA_Version_at_Application(*this);
                }
            }
            // A refused file left the button disabled and fileSelected false.
            if (!state.fileSelected) {
                state.updateAwaitsChecks = false;
            } else if (state.updateAwaitsChecks && state.applicationCode &&
                       (state.ef32State != EF32_UNKNOWN || state.ef64State == EF64_ANTIQUE)) {
                // The press waited for EF32_0's classification, and it is known now.
                state.updateAwaitsChecks = false;
                state.updateRunning = true;
                EnableUpdateButton(false);
                ports_.controls.PostUpdateCommand();
            } else {
                // Still waiting, the operator may press again.
                EnableUpdateButton(true);
            }
        }
        if (state.autoUpdateCountdown != 0) {
            EnableUpdateButton(false);
            if (--state.autoUpdateCountdown == 0) {
                // Under way until the posted press has run.
                state.updateRunning = true;
                ports_.controls.PostUpdateCommand();
            }
        }
    }

    if (state.deviceMode != MODE_MASK_CODE) {
        state.maskProbeTicks = 0;
    } else if (state.maskProbeTicks >= kProbeAfterTicks) {
        state.maskProbeTicks = kProbeAfterTicks;
        if (!state.deviceReady) {
            ProbeMaskCode(*this);
        }
    }

    // A stick handed over from application code is back, running its OTA code.
    if (state.restartPending && state.deviceReady && !state.applicationCode) {
        state.autoUpdateCountdown = kAutoUpdateTicks;
        EnableUpdateButton(false);
        state.restartPending = false;
    }

    if (state.resultHoldTicks != 0) {
        --state.resultHoldTicks;
    } else {
        SetStatusPicture(PICTURE_IDLE);
    }
    RefreshUpdateHint();
    RefreshUpdateUnderWay();
    TellStickRefusal();
}

}  // namespace parvo

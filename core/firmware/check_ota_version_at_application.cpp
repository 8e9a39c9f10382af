#include <cstdio>

#include "app/orlimb_isp_dlg.h"
#include "device/device_handle.h"
#include "device/isp_command_set.h"
#include "device/open_stick.h"
#include "firmware/firmware_header.h"
#include "firmware/version_checks.h"

namespace parvo {

namespace {

// Runs the comparison with the built-in image once EF32_0 carries tagged code; false
// when a command failed.
bool CompareWithOtaImage(COrlimbISPDlg& dlg, DeviceHandle& handle, CommandBlock& block,
                         std::int32_t ef32Version) {
    UpdaterState& state = dlg.state;
    std::uint8_t* const buffer = state.transferBuffer.data();
    if (!SendIspCommand(dlg, handle, block, ISP_CMD_SELECT_KEY, KEY_SLOT_IMAGE, buffer)) {
        return false;
    }
    // An image that could not be loaded is never sent from: that step fails instead.
    if (state.otaImage.size() < kImageHeadLength ||
        !SendIspCommand(dlg, handle, block, ISP_CMD_LOAD_IMAGE_HEAD, 0, state.otaImage.data())) {
        return false;
    }
    if (!SendIspCommand(dlg, handle, block, ISP_CMD_READ_IMAGE_HEADER, 0, buffer)) {
        return false;
    }
    const FirmwareHeader image(buffer);
    LogFirmwareHeader(dlg, HeaderKind::Image, image);
    const std::int32_t imageVersion = VersionNumber(image);
    char line[64];
    std::snprintf(line, sizeof line, "GUI EF32_0 BINX FW Version: %d", imageVersion);
    dlg.AppendLog(line);
    std::snprintf(line, sizeof line, "Device EF32_0 FW Version:   %d", ef32Version);
    dlg.AppendLog(line);
    if (imageVersion > ef32Version) {
        dlg.AppendLog("Device EF32_0 FW Version is  'Old'");
        state.ef32State = EF32_OLD;
    } else if (imageVersion == ef32Version) {
        dlg.AppendLog("Device EF32_0 FW Version is  'Current'");
        state.ef32State = EF32_CURRENT;
    } else {
        dlg.AppendLog("Device EF32_0 FW Version is  'New'");
        state.ef32State = EF32_NEW;
    }
    return true;
}

}  // namespace

void Check_OTA_Version_at_Application(COrlimbISPDlg& dlg) {
    UpdaterState& state = dlg.state;
    std::uint8_t* const buffer = state.transferBuffer.data();
    dlg.AppendLog("\r");
    dlg.AppendLog("Check_OTA_Version_at_Application ------------------------------------");
    DeviceHandle handle = OpenStick(dlg, OpenAccess::Query);
    CommandBlock block;
    bool answered = false;
    const bool read = SendIspCommand(dlg, handle, block, ISP_CMD_READ_EF32_HEADER, 0, buffer,
                                     IspDialect::MaskOrOta, &answered);
    if (answered) {
        state.unanswered.ef32Header = 0;
    }
    if (!read) {
        dlg.AppendLog("CMD FAIL.");
        // Only the stick's own refusal says that EF32_0 holds no code: a read that never
        // got an answer leaves it unclassified, and the timer checks again, unless it
        // keeps going unanswered.
        if (answered || CountUnanswered(state.unanswered.ef32Header)) {
            state.ef32State = EF32_NO_CODE;
        }
    } else {
        const FirmwareHeader header(buffer);
        LogFirmwareHeader(dlg, HeaderKind::Ef32_0, header);
        // Taken now: the image's header overwrites the buffer later.
        const std::int32_t ef32Version = VersionNumber(header);
        if (IsNoCodeHeader(header)) {
            state.ef32State = EF32_NO_CODE;
            dlg.AppendLog("Device EF32_0 is  'No_Code'");
        } else if (MatchesProtectSignature(header)) {
            state.ef32State = EF32_PROTECT;
            dlg.AppendLog("Device EF32_0 FW is  'Protect'");
        } else if (!HasEf32Tag(header)) {
            state.ef32State = EF32_NO_CODE;
            dlg.AppendLog("EF32_0 Tag FAIL, Set Device EF32_0 is  'No_Code'");
        } else {
            dlg.AppendLog("EF32_0 Tag PASS");
            if (!CompareWithOtaImage(dlg, handle, block, ef32Version)) {
                dlg.AppendLog("CMD FAIL.");
            }
        }
    }
    handle.Close();
    state.autoUpdateCountdown = 0;
}

}  // namespace parvo

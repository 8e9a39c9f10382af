/*
 * Programs the EF32_0 main memory and both EF32 information pages over an already open handle, and
 * checks each write with its checksum. Before the main memory it selects the image key slot, and
 * before the pages the information-page slot. A failed send logs FAIL and returns false at once.
 * StepProgress advances after each stage. When every step passes it returns true, and first sends
 * the execute command unless state.mask0210 is set.
 */
#include <cstdio>

#include "app/orlimb_isp_dlg.h"
#include "device/isp_command_set.h"
#include "firmware/embedded_images.h"
#include "programming/sequences.h"

namespace parvo {

namespace {

// The EF32_0 main memory is one 64 KiB block.
constexpr std::int8_t kEf32BlockCount = 1;

}  // namespace

bool Run_Code_at_Mask0210_EF64_ISP_EF32_0_OTA(COrlimbISPDlg& dlg, DeviceHandle& handle) {
    UpdaterState& state = dlg.state;
    std::uint8_t* const buffer = state.transferBuffer.data();
    CommandBlock block;
    auto send = [&](IspCommand command, std::uint8_t parameter, const void* data) {
        return SendIspCommand(dlg, handle, block, command, parameter, data);
    };
    auto fail = [&] {
        dlg.AppendLog("FAIL.");
        return false;
    };
    // Images that could not be loaded are never sent from: the step that would send
    // them fails instead.
    const bool otaLoaded = state.otaImage.size() >= kBinxFileSize;
    // The page sent begins kInfoImageSentOffset bytes into the image, so the image must reach at
    // least that far plus one page.
    const bool infoLoaded = state.ef32InfoImage.size() >= kInfoImageSentOffset + kInfoPageLength;
    const std::uint8_t* infoPage =
        infoLoaded ? state.ef32InfoImage.data() + kInfoImageSentOffset : nullptr;

    dlg.AppendLog("Run_Code_at_Mask0210_EF64_ISP_EF32_0_OTA");
    dlg.AppendLog("Select AES Key");
    if (!send(ISP_CMD_SELECT_KEY, KEY_SLOT_IMAGE, buffer)) {
        return fail();
    }
    dlg.StepProgress();

    dlg.AppendLog("ISP EF32_0 Main Memory");
    block.WriteFiller();
    // With kEf32BlockCount at 1 the loop runs once and logs "0th * 64KB". The body is sent from
    // kBinxHeadSize bytes into the OTA image, past its head.
    for (std::int8_t index = 0; index < kEf32BlockCount; ++index) {
        char line[32];
        std::snprintf(line, sizeof line, "%ldth * 64KB", static_cast<long>(index));
        dlg.AppendLog(line);
        if (!otaLoaded ||
            !send(ISP_CMD_PROGRAM_EF32_MAIN, 0, state.otaImage.data() + kBinxHeadSize)) {
            return fail();
        }
        dlg.AppendLog("Check EF32_0 Main Memory Checksum");
        if (!send(ISP_CMD_CHECKSUM_EF32_MAIN, 0, nullptr)) {
            return fail();
        }
    }
    dlg.AppendLog("Select AES Key");
    if (!send(ISP_CMD_SELECT_KEY, KEY_SLOT_INFO_PAGE, buffer)) {
        return fail();
    }
    dlg.StepProgress();

    dlg.AppendLog("ISP EF32 Information Page_0");
    // A missing information-page image fails here, before any page is programmed, so infoPage is
    // never null below.
    if (!infoLoaded || !send(ISP_CMD_PROGRAM_EF32_INFO, 0, infoPage)) {
        return fail();
    }
    // The checksum carries the page that the program command just wrote.
    dlg.AppendLog("Check EF32 Information Page_0 Checksum");
    if (!send(ISP_CMD_CHECKSUM_EF32_INFO, 0, nullptr)) {
        return fail();
    }
    dlg.StepProgress();

    dlg.AppendLog("ISP EF32 Information Page_1");
    // Page 1 is written from the same infoPage bytes as page 0; the parameter 1 chooses the page.
    if (!send(ISP_CMD_PROGRAM_EF32_INFO, 1, infoPage)) {
        return fail();
    }
    dlg.AppendLog("Check EF32 Information Page_1 Checksum");
    if (!send(ISP_CMD_CHECKSUM_EF32_INFO, 0, nullptr)) {
        return fail();
    }

    // Mask code 0210 goes on with EF64 on the same handle: no restart yet.
    if (!state.mask0210) {
        dlg.AppendLog("ISP EF32 Protect  then  ISP_CMD_EXECUTE");
        // Its outcome is not checked: once the pages are verified, the function returns true.
        SendExecute(dlg, handle);
    }
    return true;
}

}  // namespace parvo

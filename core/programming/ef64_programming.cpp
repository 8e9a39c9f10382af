#include "programming/ef64_programming.h"

#include <cstring>

#include "app/orlimb_isp_dlg.h"
#include "firmware/embedded_images.h"
#include "programming/sequences.h"

namespace parvo {

namespace {

// Puts the file's body (bytes 512 to 66047) at the start of the transfer buffer. Mask
// and OTA runs read the head and then the body over it; protect runs read the whole file
// and move the body down. False when the file cannot be rewound or read in full.
bool LoadBody(BinaryFile& file, TransferBuffer& buffer, IspDialect dialect) {
    if (!file.Rewind()) {
        return false;
    }
    if (dialect == IspDialect::Protect) {
        if (file.Read(buffer.data(), kBinxFileSize) != kBinxFileSize) {
            return false;
        }
        std::memmove(buffer.data(), buffer.data() + kBinxHeadSize, kBinxBodySize);
        return true;
    }
    return file.Read(buffer.data(), kBinxHeadSize) == kBinxHeadSize &&
           file.Read(buffer.data(), kBinxBodySize) == kBinxBodySize;
}

}  // namespace

bool ProgramEf64(COrlimbISPDlg& dlg, DeviceHandle& handle, BinaryFile& file, const Ef64Run& run) {
    UpdaterState& state = dlg.state;
    std::uint8_t* const buffer = state.transferBuffer.data();
    CommandBlock block;
    auto send = [&](IspCommand command, std::uint8_t parameter, const void* data) {
        return SendIspCommand(dlg, handle, block, command, parameter, data, run.dialect);
    };
    auto fail = [&] {
        dlg.AppendLog("FAIL.");
        return false;
    };

    if (run.headerLine != nullptr) {
        dlg.AppendLog(run.headerLine);
    }
    dlg.AppendLog("Erase EF64*8 Main Memory");
    if (!send(ISP_CMD_ERASE_EF64_MAIN, 0, buffer)) {
        dlg.AppendLog("FAIL.");
    }
    dlg.AppendLog("Erase EF64*8 Information Page");
    if (!send(ISP_CMD_ERASE_EF64_INFO, 0, buffer)) {
        dlg.AppendLog("FAIL.");
    }
    dlg.AppendLog("Select AES Key");
    if (!send(ISP_CMD_SELECT_KEY, KEY_SLOT_IMAGE, buffer)) {
        return fail();
    }
    dlg.StepProgress();

    dlg.AppendLog("Program EF64K*8 Main Memory");
    // Neither stale nor partial data may reach the stick.
    if (!LoadBody(file, state.transferBuffer, run.dialect) ||
        !send(ISP_CMD_PROGRAM_EF64_MAIN, 0, buffer)) {
        return fail();
    }
    dlg.StepProgress();

    dlg.AppendLog("EF64K*8 Main Memory Checksum");
    if (!send(ISP_CMD_CHECKSUM_EF64_MAIN, 0, buffer)) {
        return fail();
    }
    dlg.AppendLog("Select AES Key");
    if (!send(ISP_CMD_SELECT_KEY, KEY_SLOT_INFO_PAGE, buffer)) {
        return fail();
    }
    dlg.StepProgress();

    dlg.AppendLog("Program EF64K*8 Information Page");
    // An information-page image that could not be loaded is never sent from.
    if (state.ef64InfoImage.size() < kInfoImageSentOffset + kInfoPageLength ||
        !send(ISP_CMD_PROGRAM_EF64_INFO, 0, state.ef64InfoImage.data() + kInfoImageSentOffset)) {
        return fail();
    }
    dlg.StepProgress();

    dlg.AppendLog("EF64K*8 Information Page Checksum");
    if (!send(ISP_CMD_CHECKSUM_EF64_INFO, 0, buffer)) {
        return fail();
    }
    dlg.StepProgress();

    dlg.AppendLog(run.jumpLine);
    send(ISP_CMD_JUMP_EFLASH, 0, nullptr);
    return true;
}

bool Run_Code_at_Mask0210_or_OTA_ISP_EF64(COrlimbISPDlg& dlg, DeviceHandle& handle,
                                          BinaryFile& file) {
    return ProgramEf64(
        dlg, handle, file,
        {IspDialect::MaskOrOta, "Run Code at Mask0210 or OTA ISP EF64", "Jump to EFlash 64*8"});
}

bool Run_Code_at_Protect_ISP_EF64(BinaryFile& file, COrlimbISPDlg& dlg, DeviceHandle& handle) {
    return ProgramEf64(dlg, handle, file, {IspDialect::Protect, nullptr, "Jump to EFlash"});
}

}  // namespace parvo

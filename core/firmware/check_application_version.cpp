/*
 * Checks the chosen BINX file against the firmware in the stick's EF64 area and records the result
 * in ef64State. The file is read into the shared transfer buffer, and its image header is fetched
 * from the stick through that same buffer. A file whose major version byte is not supported clears
 * the selection and is refused. Otherwise the EF64 header is read into the buffer and the two
 * weighted version numbers are compared. Any failed command marks EF64 'Antique'.
 */
#include <cstdio>

#include "app/orlimb_isp_dlg.h"
#include "device/device_handle.h"
#include "device/isp_command_set.h"
#include "device/open_stick.h"
#include "firmware/firmware_header.h"
#include "firmware/version_checks.h"

namespace parvo {

namespace {

void Classify(COrlimbISPDlg& dlg, std::int32_t fileVersion, std::int32_t deviceVersion) {
    char line[64];
    std::snprintf(line, sizeof line, "BinX File FW Version:   %d", fileVersion);
    dlg.AppendLog(line);
    std::snprintf(line, sizeof line, "Device EF64 FW Version: %d", deviceVersion);
    dlg.AppendLog(line);
    if (fileVersion > deviceVersion) {
        dlg.AppendLog("Device EF64 FW Version is  'Old'");
        dlg.state.ef64State = EF64_OLD;
    } else if (fileVersion == deviceVersion) {
        dlg.AppendLog("Device EF64 FW Version is  'Current'");
        dlg.state.ef64State = EF64_CURRENT;
    } else {
        dlg.AppendLog("Device EF64 FW Version is  'New'");
        dlg.state.ef64State = EF64_NEW;
    }
}

}  // namespace

void Check_Application_Version(COrlimbISPDlg& dlg) {
    UpdaterState& state = dlg.state;
    std::uint8_t* const buffer = state.transferBuffer.data();
    dlg.AppendLog("Check_Application_Version ----------------------------------------------");
    // The stick is opened before the file is checked.
    DeviceHandle handle = OpenStick(dlg, OpenAccess::Query);
    std::unique_ptr<BinaryFile> file = dlg.ports().files.OpenForReading(state.fileNameText);
    if (!file) {
        dlg.AppendLog("Error opening input file.");
        state.autoUpdateCountdown = 0;
        return;
    }
    // A file that shrinks after its size was taken must not send stale buffer bytes: a
    // short read ends the check like a wrong size, before anything is sent.
    if (file->Size() != std::int64_t{kBinxFileSize} || !file->Rewind() ||
        file->Read(buffer, kBinxFileSize) != kBinxFileSize) {
        dlg.AppendLog("Bin File size must be equal 64.5k");
        return;
    }

    CommandBlock block;
    // The && chain stops at the first failed command. The load step sends the file bytes held in
    // the buffer, and the header read then overwrites the start of that buffer.
    bool ok = SendIspCommand(dlg, handle, block, ISP_CMD_SELECT_KEY, KEY_SLOT_IMAGE, buffer) &&
              SendIspCommand(dlg, handle, block, ISP_CMD_LOAD_IMAGE_HEAD, 0, buffer) &&
              SendIspCommand(dlg, handle, block, ISP_CMD_READ_IMAGE_HEADER, 0, buffer);
    if (ok) {
        // The header views the buffer in place, so fileVersion must be taken now, before the EF64
        // read at the next step overwrites it.
        const FirmwareHeader header(buffer);
        LogFirmwareHeader(dlg, HeaderKind::Image, header);
        const std::int32_t fileVersion = VersionNumber(header);
        if (!IsSupportedBinx(header)) {
            state.fileSelected = false;
            state.ef64State = EF64_UNKNOWN;
            state.ef32State = EF32_UNKNOWN;
            dlg.EnableUpdateButton(false);
            handle.Close();
            file.reset();
            dlg.SetFilePathText("");
            state.autoUpdateCountdown = 0;
            // Every change is made before the box: ticks run inside its loop.
            dlg.ShowMessageBox(
                "Firmware file(Binx) is not supported,\r\nPlease select another file.");
            return;
        }
        // The buffer is reused here, so the image header's bytes are gone once this read returns.
        ok = SendIspCommand(dlg, handle, block, ISP_CMD_READ_EF64_HEADER, 0, buffer);
        if (ok) {
            const FirmwareHeader device(buffer);
            LogFirmwareHeader(dlg, HeaderKind::Ef64, device);
            Classify(dlg, fileVersion, VersionNumber(device));
        }
    }
    // This is reached after a failure in the first three commands or in the EF64 read. An
    // unsupported file has already returned.
    if (!ok) {
        dlg.AppendLog("CMD FAIL.");
        state.ef64State = EF64_ANTIQUE;
        dlg.AppendLog("Device EF64 FW Version is  'Antique'");
    }
    handle.Close();
    file.reset();
    state.autoUpdateCountdown = 0;
}

}  // namespace parvo

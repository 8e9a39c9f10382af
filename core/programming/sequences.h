#pragma once

namespace parvo {

class BinaryFile;
class COrlimbISPDlg;
class DeviceHandle;

// EF64 programming for a stick in mask ISP code 0210 or OTA code. The caller opened the
// handle and the file and closes both.
bool Run_Code_at_Mask0210_or_OTA_ISP_EF64(COrlimbISPDlg& dlg, DeviceHandle& handle,
                                          BinaryFile& file);

// EF64 programming for a stick in protect ISP code.
bool Run_Code_at_Protect_ISP_EF64(BinaryFile& file, COrlimbISPDlg& dlg, DeviceHandle& handle);

// EF32_0 and its two information pages from the built-in images; ends with
// ISP_CMD_EXECUTE unless the stick runs mask code 0210.
bool Run_Code_at_Mask0210_EF64_ISP_EF32_0_OTA(COrlimbISPDlg& dlg, DeviceHandle& handle);

}  // namespace parvo

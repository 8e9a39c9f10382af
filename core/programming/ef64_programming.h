#pragma once

#include "device/isp_command_set.h"

namespace parvo {

class BinaryFile;
class COrlimbISPDlg;
class DeviceHandle;

// What tells the two EF64 runs apart: the code's command bytes (and with them the tail
// the protect code's main-memory program writes), how the body is read, and two lines.
struct Ef64Run {
    IspDialect dialect;
    const char* headerLine;  // nullptr: the caller wrote its own
    const char* jumpLine;
};

// Erase, program and verify EF64 from the file's body and the EF64 information-page
// image, then start it. Erase failures are tolerated; the jump's outcome is not looked at.
bool ProgramEf64(COrlimbISPDlg& dlg, DeviceHandle& handle, BinaryFile& file, const Ef64Run& run);

}  // namespace parvo

#pragma once

namespace parvo {

class COrlimbISPDlg;

// Tells mask code 0210 from 0110 by what the stick accepts; the only way a stick in mask
// mode becomes ready.
void ProbeMaskCode(COrlimbISPDlg& dlg);

// Classifies the firmware in EF64 against the chosen file (ef64State) and refuses a file
// the tool does not support.
void Check_Application_Version(COrlimbISPDlg& dlg);

// Classifies what EF32_0 holds against the built-in OTA image (ef32State).
void Check_OTA_Version_at_Application(COrlimbISPDlg& dlg);

}  // namespace parvo

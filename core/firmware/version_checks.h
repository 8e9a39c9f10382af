#pragma once

#include <cstdint>

namespace parvo {

class COrlimbISPDlg;

// Nobody knows how a real stick fails these reads on a blank area: with a status, or by
// breaking the transfer. After this many checks or probes of the same stick in a row
// without any answer, the failure is taken as the stick's own.
inline constexpr std::uint8_t kUnansweredReadsTaken = 3;

// Counts one more check or probe without an answer; true once the count is reached.
inline bool CountUnanswered(std::uint8_t& count) {
    if (count < kUnansweredReadsTaken) {
        ++count;
    }
    return count >= kUnansweredReadsTaken;
}

// Tells mask code 0210 from 0110 by what the stick accepts; the only way a stick in mask
// mode becomes ready.
void ProbeMaskCode(COrlimbISPDlg& dlg);

// Classifies the firmware in EF64 against the chosen file (ef64State) and refuses a file
// the tool does not support.
void Check_Application_Version(COrlimbISPDlg& dlg);

// Classifies what EF32_0 holds against the built-in OTA image (ef32State).
void Check_OTA_Version_at_Application(COrlimbISPDlg& dlg);

}  // namespace parvo

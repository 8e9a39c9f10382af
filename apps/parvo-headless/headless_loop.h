#pragma once

#include <cstdio>

#include "app/orlimb_isp_dlg.h"
#include "headless_controls.h"
#include "udev_disk_monitor.h"

namespace parvo::headless {

// When the loop ends after the result.
enum class Until {
    Result,      // at the first PASS or FAIL
    Current,     // after a PASS, once the checks have classified the new firmware
    FoundAgain,  // after the result, once a detection finds the stick ready
};

struct LoopOptions {
    int tickMs = 250;
    int timeoutSeconds = 120;
    Until until = Until::Result;
    // What the events go through on their way to the dialog (the update history's
    // recorder); the dialog itself when none. The state is read from the dialog.
    DialogEvents* events = nullptr;
};

// What the loop tells whoever times it: where it waits and when the road's ends happen.
class LoopWatch {
  public:
    virtual ~LoopWatch() = default;
    virtual void WaitBegins() {}
    virtual void WaitEnds() {}
    virtual void Pressing() {}  // just before the one press of Update F/W
    virtual void ResultShown(Picture) {}
};

// The window's message loop without a window: the supervision timer every `tickMs`, udev's
// device changes as they come, the posted Update command after the handler that posted
// it, and one press of Update F/W when the button is first enabled. Prints each event to
// `out`. True when the end condition was met, false at the time-out.
bool RunLoop(COrlimbISPDlg& dialog, HeadlessControls& controls,
             linux_platform::UdevDiskMonitor& monitor, const LoopOptions& options,
             std::FILE* out = stdout, LoopWatch* watch = nullptr);

}  // namespace parvo::headless

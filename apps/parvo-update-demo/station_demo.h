#pragma once

#include <QString>
#include <string>

#include "demo_options.h"

namespace parvo::qt::demo {

// How the demo runs the station, as main decided from the options and the display.
struct StationRun {
    std::string firmware;  // the newer sample, which every stick is updated with
    QString sampleFolder;  // where Browse opens
    bool headless = false;
    bool latency = false;  // each stick at a real stick's pace
    int tickMs = 1000;
};

// The station's window over options.stationSticks simulated sticks on the ports of hub
// "1-1": with the station's bench; headless, updating every stick once to its result and
// saving a picture of the window; with --watchdog, updating every stick while watching the
// window's thread for stalls. Returns the exit status. A QApplication must exist.
int RunStationDemo(const DemoOptions& options, const StationRun& run);

}  // namespace parvo::qt::demo

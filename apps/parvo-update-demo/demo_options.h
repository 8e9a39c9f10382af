#pragma once

#include <optional>
#include <string>

#include "simulated_platform.h"

namespace parvo::qt::demo {

struct DemoOptions {
    bool headless = false;
    bool help = false;
    bool version = false;  // -V or --version: print the version and end, as the tool does
    sim::StickCode code = sim::StickCode::Application;
    std::string faultCommand;  // empty: no fault
    sim::FaultKind faultKind = sim::FaultKind::FailAlways;
    int tickMs = 0;  // 0: 1000 with a window, 50 headless
    std::string png = "parvo-update-demo.png";
    std::string screenshot;  // with a display: save the screen after start-up and end
    // A real stick's pace (erase, program, checksum, restart); unset: on with a window,
    // off headless.
    std::optional<bool> latency;
    // With a display: run one update by itself and save the window at each step into
    // this folder.
    std::string frames;
    // The station: this many simulated sticks on the ports of one hub, 0 for the single
    // stick's window.
    int stationSticks = 0;
    // With the station: run its update by itself and report the GUI thread's longest stall.
    bool watchdog = false;
    std::string error;  // set when the arguments cannot be used
};

inline constexpr int kMaxStationSticks = 16;

DemoOptions ParseOptions(int argc, char** argv);
const char* Usage();

std::optional<sim::StickCode> CodeFromName(const std::string& name);
std::optional<sim::FaultKind> FaultFromName(const std::string& name);

}  // namespace parvo::qt::demo

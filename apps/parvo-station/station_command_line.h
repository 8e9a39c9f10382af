#pragma once

#include <string>
#include <vector>

namespace parvo::station_app {

// parvo-station's command line, for the window and the headless station alike.
struct StationCommandLine {
    enum class Mode { Window, Headless, CheckEvents, Help, Version, Usage };
    Mode mode = Mode::Window;
    std::string file;                // the firmware file (the window may start without one)
    std::vector<std::string> ports;  // --port: only these ports, each with a row
    int jobs = 0;                    // --jobs: 0, no cap
    bool autoUpdate = false;         // --auto
    int count = 0;                   // --count: end after this many sticks; 0, no count
    bool json = false;               // --json
    bool allowDowngrade = false;     // --allow-downgrade
    int waitSeconds = 60;            // --wait: for the first stick
    int tickMs = 1000;               // --tick-ms: the supervision timer
    std::string error;               // Usage: what is wrong
};

StationCommandLine ParseStationCommandLine(int argc, const char* const* argv);

extern const char kStationUsage[];

// Exit statuses, as the manual page lists them.
inline constexpr int kExitAllPassed = 0;
inline constexpr int kExitSomeFailed = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitNoStick = 3;

}  // namespace parvo::station_app

#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace parvo::station_app {

// parvo-station's command line, for the window and the headless station alike.
struct StationCommandLine {
    enum class Mode { Window, Headless, CheckEvents, History, Help, Version, Usage };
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
    // --history: which records, and how they are printed.
    std::string database;      // --database: another history file than the station's
    std::string serial;        // --serial
    std::string since;         // --since, as given
    std::int64_t sinceMs = 0;  // and as UTC milliseconds
    bool csv = false;          // --csv
};

// "2026-12-13" (midnight UTC) or "2026-12-13T03:12:18Z" as UTC milliseconds since the
// epoch; nothing for any other text.
std::optional<std::int64_t> ParseHistoryDate(std::string_view text);

StationCommandLine ParseStationCommandLine(int argc, const char* const* argv);

extern const char kStationUsage[];

// Exit statuses, as the manual page lists them.
inline constexpr int kExitAllPassed = 0;
inline constexpr int kExitSomeFailed = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitNoStick = 3;

}  // namespace parvo::station_app

#pragma once

#include <atomic>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "ports/file_system.h"
#include "ports/station_platform.h"
#include "ports/update_history.h"
#include "station_command_line.h"

namespace parvo::station_app {

// The disk arrivals and removals the station hears, each with its USB port.
class DeviceEventSource {
  public:
    virtual ~DeviceEventSource() = default;
    // Readable when events wait; -1 when Drain is to be called at every turn.
    virtual int fd() const = 0;
    virtual std::vector<std::pair<unsigned, std::string>> Drain() = 0;
};

struct HeadlessRun {
    std::FILE* out = stdout;
    bool terminal = false;  // a progress line per stick, redrawn in place
    std::string version;
    std::map<std::string, std::string> portNames;
    const std::atomic<bool>* stop = nullptr;  // INT or TERM
    // Where each run is recorded; none when null.
    UpdateHistory* history = nullptr;
    std::string host;  // the machine's name, for the history
};

// The station without a window: updates every stick it finds (or those on the given
// ports) and reports on `run.out`, as JSON Lines with --json. Returns the exit status.
int RunHeadlessStation(const StationCommandLine& line, StationPlatform& platform,
                       DeviceEventSource& events, FileSystem& files, const HeadlessRun& run);

// --history: the records `line` asks for, newest first, on `out`: a line each, or JSON
// Lines with --json, or CSV with --csv. Returns the exit status.
int PrintHistory(const StationCommandLine& line, UpdateHistory& history, std::FILE* out);

// --check-events: every line of `path` against the events' schema.
int CheckEventsFile(const std::string& path, std::FILE* out);

}  // namespace parvo::station_app

#pragma once

#include <chrono>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "ports/station_view.h"

namespace parvo::station {

// The station's machine-readable events: one JSON object per line, each with the schema's
// version, a UTC time stamp and its kind, and, for a stick, its port, the port's name and
// the stick's serial. docs/station-events.md describes every kind and field.
inline constexpr int kEventSchema = 1;

using WallClock = std::chrono::system_clock;

// "2026-12-12T23:59:01.123Z"
std::string TimeStamp(WallClock::time_point time);
// A JSON string with its quotes; bytes that are not valid UTF-8 are replaced.
std::string JsonString(std::string_view text);

std::string StationStartEvent(std::string_view file, std::string_view version,
                              WallClock::time_point time);
std::string NoteEvent(std::string_view text, WallClock::time_point time);
std::string ErrorEvent(std::string_view message, WallClock::time_point time);
std::string SummaryEvent(const Summary& summary, WallClock::time_point time);

// Turns the rows' changes into events. It remembers what it last told of each port, so that
// a phase or a whole percent of progress is told once.
class EventStream {
  public:
    std::vector<std::string> RowChanged(const StickRow& row, unsigned changes,
                                        WallClock::time_point time);

  private:
    struct Told {
        Phase phase = Phase::Empty;
        int percent = -1;
        std::string plan;
        std::string status;
        bool after = false;
    };
    std::map<std::string, Told> told_;  // by port
};

// Whether one line is an event as the schema describes it: empty when it is, else what
// is wrong with it.
std::string CheckEvent(std::string_view line);

}  // namespace parvo::station

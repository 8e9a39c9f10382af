#pragma once

#include <optional>
#include <string>
#include <vector>

#include "ports/file_system.h"
#include "ports/problem_report_sources.h"

namespace parvo::report {

// The udev rule whose installation the report checks.
inline constexpr char kRuleName[] = "70-parvo-stick.rules";

// What the program making a report knows itself.
struct ReportRequest {
    std::string program;  // "parvo-update"
    std::string version;
    std::string build;   // build type and compiler, as the program was built
    std::string madeAt;  // the moment, in UTC: "2025-01-31 08:00:00 UTC"
    // The sessions to include, oldest first; `sessionsNote` says why there is none, or
    // what was left out.
    std::vector<SessionRecord> sessions;
    std::string sessionsNote;
    std::string firmwarePath;  // empty: no file chosen
    // Only the sticks on these USB ports (a station's rows); every stick when unset.
    std::optional<std::vector<std::string>> ports;
};

// One plain-text report of a problem for the maintainers: what it holds, the program,
// the system, the user's access to the sticks, each Parvo stick present now, the firmware
// file and each session's log and diagnostics in the order they happened. Nothing of
// another user and no other device: only the Parvo sticks' own facts are asked for.
std::string ProblemReport(ProblemReportSources& sources, FileSystem& files,
                          const ReportRequest& request);

}  // namespace parvo::report

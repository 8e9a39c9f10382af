#pragma once

#include <optional>
#include <string>
#include <vector>

#include "ports/problem_report_sources.h"

namespace parvo {
class SessionLog;
}

namespace parvo::report_app {

// The sessions a report includes, and why there are none.
struct ReportSessions {
    std::vector<SessionRecord> sessions;
    std::string note;
};

// The newest session in `folder`: what a report made from a terminal shows.
ReportSessions NewestSession(const std::string& folder);
// The session running now: from its files, or from memory when it has none.
ReportSessions RunningSession(const SessionLog& log);
// The sessions of these log files (a station's rows), each once, in their order.
ReportSessions SessionsOfLogs(const std::vector<std::string>& logPaths);

// A problem report of `program` over the Linux facts and the files as they are now.
// `ports` keeps it to the sticks on those ports.
std::string MakeReport(const std::string& program, ReportSessions sessions,
                       const std::string& firmwarePath,
                       std::optional<std::vector<std::string>> ports = std::nullopt);

// The name a report is proposed under: parvo-update-report-2025-01-31T08-01-00Z.txt.
std::string ProposedReportName(const std::string& program);

// `--report FILE [--firmware BINX]`: writes the report to FILE, or to standard output for
// "-"; never replaces a file. Returns the exit status: 0 written, kCannotCreate not.
int RunReportCommand(const std::string& program, const std::string& sessionFolder,
                     const std::string& path, const std::string& firmwarePath);

// Makes the report and writes it to `path` (see WriteReportFile).
bool WriteReport(const std::string& path, bool replace, std::string& why,
                 const std::string& program, ReportSessions sessions,
                 const std::string& firmwarePath,
                 std::optional<std::vector<std::string>> ports = std::nullopt);

// sysexits.h's EX_CANTCREAT: the report file could not be made.
inline constexpr int kCannotCreate = 73;

}  // namespace parvo::report_app

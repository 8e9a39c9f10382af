/*
 * Builds a problem report and writes it to a file or to standard output. First the sessions to
 * include are gathered: the newest on disk for the terminal command, the running one for the
 * window, or those behind given log files. MakeReport puts them into a ReportRequest with the
 * program, version, build text and UTC time, and report::ProblemReport renders it over the Linux
 * sources and POSIX files. A ReportSessions with no session carries a note that says why.
 */
#include "report_wiring.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "linux_report_sources.h"
#include "posix_file_system.h"
#include "report/problem_report.h"
#include "report_file.h"
#include "session_files.h"
#include "session_log.h"

namespace parvo::report_app {

namespace {

// Formats the current time in UTC with the reentrant gmtime_r. The formats used here need at most
// 23 characters, well inside the 64-byte buffer.
std::string UtcText(const char* format) {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    ::gmtime_r(&now, &utc);
    char text[64];
    std::strftime(text, sizeof text, format, &utc);
    return text;
}

std::string BuildText() {
    // The compiler is appended with a ", " separator only when the build type is not empty, so an
    // empty type gives just the compiler's name and version.
    std::string build = PARVO_BUILD_TYPE;
#if defined(__clang__)
    build += std::string(build.empty() ? "" : ", ") + "clang " + __clang_version__;
#elif defined(__GNUC__)
    build += std::string(build.empty() ? "" : ", ") + "GCC " + __VERSION__;
#endif
    return build;
}

}  // namespace

ReportSessions NewestSession(const std::string& folder) {
    ReportSessions result;
    if (folder.empty()) {
        result.note = "No session folder: neither XDG_STATE_HOME nor HOME names one.";
        return result;
    }
    std::string why;
    const std::vector<std::string> names = SessionNames(folder, why);
    // A folder that cannot be read gets precedence over an empty one, since SessionNames reports
    // failure through why.
    if (!why.empty()) {
        result.note = "The session folder is not read: " + why;
    } else if (names.empty()) {
        result.note = "No session of this user was found in " + folder + ".";
    } else {
        // The last name is taken as the newest, so this depends on the order SessionNames returns.
        result.sessions.push_back(ReadSession(folder, names.back()));
    }
    return result;
}

ReportSessions RunningSession(const SessionLog& log) {
    ReportSessions result;
    // A log without a path has no files, so its shown text comes from memory and the other fields
    // stay empty.
    if (log.path().empty()) {
        result.sessions.push_back({"this session, kept in memory only", log.ShownText(), "", ""});
    } else {
        result.sessions.push_back(ReadSessionOfLog(log.path()));
    }
    return result;
}

ReportSessions SessionsOfLogs(const std::vector<std::string>& logPaths) {
    ReportSessions result;
    std::vector<std::string> seen;
    for (const std::string& path : logPaths) {
        // Empty paths and repeats are skipped and first-seen order is kept: {"a", "", "a", "b"}
        // gives the sessions of a then b.
        if (path.empty() || std::find(seen.begin(), seen.end(), path) != seen.end()) {
            continue;
        }
        seen.push_back(path);
        result.sessions.push_back(ReadSessionOfLog(path));
    }
    if (result.sessions.empty()) {
        result.note = "No stick's session is shown in the window.";
    }
    return result;
}

std::string MakeReport(const std::string& program, ReportSessions sessions,
                       const std::string& firmwarePath,
                       std::optional<std::vector<std::string>> ports) {
    linux_platform::LinuxReportSources sources;
    PosixFileSystem files;
    report::ReportRequest request;
    request.program = program;
    request.version = PARVO_VERSION;
    request.build = BuildText();
    request.madeAt = UtcText("%Y-%m-%d %H:%M:%S UTC");
    // sessions was taken by value, so its parts are moved into the request instead of copied.
    request.sessions = std::move(sessions.sessions);
    request.sessionsNote = std::move(sessions.note);
    request.firmwarePath = firmwarePath;
    request.ports = std::move(ports);
    return report::ProblemReport(sources, files, request);
}

bool WriteReport(const std::string& path, bool replace, std::string& why,
                 const std::string& program, ReportSessions sessions,
                 const std::string& firmwarePath, std::optional<std::vector<std::string>> ports) {
    // The whole text is built before WriteReportFile runs. That call decides from replace whether
    // an existing file may be overwritten, and sets why on failure.
    return WriteReportFile(path,
                           MakeReport(program, std::move(sessions), firmwarePath, std::move(ports)),
                           replace, why);
}

std::string ProposedReportName(const std::string& program) {
    // The time format uses hyphens instead of colons between hours, minutes and seconds.
    return program + "-report-" + UtcText("%Y-%m-%dT%H-%M-%SZ") + ".txt";
}

int RunReportCommand(const std::string& program, const std::string& sessionFolder,
                     const std::string& path, const std::string& firmwarePath) {
    const std::string text = MakeReport(program, NewestSession(sessionFolder), firmwarePath);
    if (path == "-") {
        std::fwrite(text.data(), 1, text.size(), stdout);
        // A flush failure on standard output counts as an uncreated report, giving the same exit
        // status as a failed file.
        return std::fflush(stdout) == 0 ? 0 : kCannotCreate;
    }
    std::string why;
    // replace is false, so an existing FILE makes this fail with kCannotCreate.
    if (!WriteReportFile(path, text, false, why)) {
        std::fprintf(stderr, "%s: the report was not written: %s\n", program.c_str(), why.c_str());
        return kCannotCreate;
    }
    std::fprintf(stderr, "%s: the report was written to %s\n", program.c_str(), path.c_str());
    return 0;
}

}  // namespace parvo::report_app

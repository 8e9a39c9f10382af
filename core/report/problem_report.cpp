/*
 * Builds the whole problem report as one plain-text string, one section after another: a fixed
 * heading and contents paragraph, then the program, system, access, sticks, firmware file and
 * every session. ProblemReport asks the sources for the seat facts once and hands the same uid to
 * the sticks section, so each node's access verdict speaks of the user the access section names.
 * Each section ends with its own line end, and ProblemReport adds one blank line after each
 * section but the sessions. Text read from the system, the sticks and the sessions goes through
 * ShownText before it is appended.
 */
#include "report/problem_report.h"

#include <algorithm>

#include "ports/shown_text.h"
#include "report/firmware_section.h"
#include "report/session_merge.h"
#include "report/stick_section.h"

namespace parvo::report {

namespace {

// The report's own promise of what it holds, printed near its top; it stays true only while the
// sections below ask for nothing more than it lists.
constexpr char kContents[] =
    "It holds: the program's version and build; the operating system and kernel; whether\n"
    "the udev rule is installed and whether this user is the one at the seat; for each\n"
    "Parvo stick plugged in now, its USB IDs, serial, port and driver, what is mounted from\n"
    "it, and the udev properties, owner, mode and ACL of its SCSI generic node and block\n"
    "disk; the chosen firmware file's name, size and SHA-256; the session's activity log\n"
    "and diagnostics (marked DIAG), in the order they happened. It holds nothing of other\n"
    "users and nothing of other disks, mounts, processes, the environment or home folders.\n"
    "Control characters are shown as \\xNN.\n";

// An empty fact shows as "(none)" rather than leaving a gap, so an unset VERSION_CODENAME reads
// "VERSION_CODENAME (none)".
std::string OrNone(const std::string& text) {
    return text.empty() ? "(none)" : ShownText(text);
}

std::string SystemSection(const OsFacts& os) {
    std::string text = "== System\n";
    // When os-release could not be read, its error replaces the whole OS line; the kernel line
    // below is written either way.
    if (!os.osReleaseError.empty()) {
        text += "OS: os-release not read: " + ShownText(os.osReleaseError) + "\n";
    } else {
        text += "OS: " + OrNone(os.prettyName) + " (ID " + OrNone(os.id) + ", VERSION_ID " +
                OrNone(os.versionId) + ", VERSION_CODENAME " + OrNone(os.versionCodename) + ")\n";
    }
    text += "Kernel: " + ShownText(os.kernelRelease) + " " + ShownText(os.kernelVersion) + " " +
            ShownText(os.machine) + "\n";
    return text;
}

std::string AccessSection(ProblemReportSources& sources, const SeatFacts& seat) {
    std::string text = "== Access\n";
    // Every folder that holds the rule gets its own line, so a rule installed in two folders shows
    // twice; no folder at all gives the single NOT installed line.
    const std::vector<std::string> folders = sources.RuleInstalledAt(kRuleName);
    if (folders.empty()) {
        text += std::string("udev rule ") + kRuleName +
                ": NOT installed in /usr/lib/udev/rules.d, /lib/udev/rules.d or "
                "/etc/udev/rules.d\n";
    }
    for (const std::string& folder : folders) {
        text +=
            std::string("udev rule ") + kRuleName + ": installed in " + ShownText(folder) + "\n";
    }
    // The user name is added in parentheses only when known, as in "uid 1000 (name)"; otherwise
    // the bare uid stands.
    text += "This user: uid " + std::to_string(seat.uid) +
            (seat.userName.empty() ? "" : " (" + ShownText(seat.userName) + ")") + "\n";
    // The ACL of each node (below) shows what the seat gave; logind says why.
    if (!seat.seatError.empty()) {
        text += "At the seat: logind could not tell: " + ShownText(seat.seatError) + "\n";
    } else {
        // activeOnSeat is optional: both an unset value and false give the "no active session"
        // wording.
        text += "At the seat: logind's state for this user " + OrNone(seat.loginState) + "; " +
                (seat.activeOnSeat && *seat.activeOnSeat
                     ? "an active session on seat0 (the machine's own screen)"
                     : "no active session on seat0: the rule's uaccess gives this user nothing") +
                "\n";
    }
    return text;
}

std::string SticksSection(ProblemReportSources& sources, const ReportRequest& request,
                          std::uint32_t uid) {
    std::vector<UsbDisk> disks;
    std::string error;
    // When the USB disks cannot be listed, the whole section is that one error line, with no count
    // in its heading.
    if (!sources.UsbDisks(disks, error)) {
        return "== Parvo sticks\nThe USB disks could not be listed: " + ShownText(error) + "\n";
    }
    std::string sticks;
    int count = 0;
    for (const UsbDisk& disk : disks) {
        // Another device's facts are never asked for.
        if (!IsParvoStick(disk.vendorId, disk.productId)) {
            continue;
        }
        const StickFacts stick = sources.Describe(disk);
        // With ports set, a stick whose port path is not among them is left out; an empty list
        // leaves out every stick and gives "No Parvo stick found.", while an unset list keeps them
        // all.
        if (request.ports && std::find(request.ports->begin(), request.ports->end(),
                                       stick.portPath) == request.ports->end()) {
            continue;
        }
        sticks += StickSection(stick, uid);
        ++count;
    }
    // The count is of sticks actually written, so sticks left out by port do not raise it.
    std::string text = "== Parvo sticks (" + std::to_string(count) + ")\n";
    return text + (count == 0 ? "No Parvo stick found.\n" : sticks);
}

std::string SessionsSection(const ReportRequest& request) {
    std::string text;
    // The "Sessions" heading appears only with a note; each session still gets its own heading
    // below.
    if (!request.sessionsNote.empty()) {
        text += "== Sessions\n" + ShownText(request.sessionsNote) + "\n";
    }
    for (const SessionRecord& session : request.sessions) {
        text += "== Session " + ShownText(session.name) + "\n";
        if (!session.note.empty()) {
            text += "Note: " + ShownText(session.note) + "\n";
        }
        const std::string merged = MergedSession(session.log, session.diagnostics);
        // A session whose log and diagnostics hold no lines shows "(empty)" instead of nothing.
        text += merged.empty() ? "(empty)\n" : merged;
    }
    return text;
}

}  // namespace

std::string ProblemReport(ProblemReportSources& sources, FileSystem& files,
                          const ReportRequest& request) {
    // Seat is asked for once; its uid serves both the access section and each stick's nodes.
    const SeatFacts seat = sources.Seat();
    std::string text = "Parvo problem report\n";
    // madeAt and program are inserted as the caller gave them.
    text += "Made " + request.madeAt + " by " + request.program + ".\n\n";
    text += kContents;
    text += "\n== Program\n" + request.program + " " + request.version + "\n";
    text += "Build: " + OrNone(request.build) + "\n\n";
    text += SystemSection(sources.Os()) + "\n";
    text += AccessSection(sources, seat) + "\n";
    text += SticksSection(sources, request, seat.uid) + "\n";
    // The file's header is known from the newest session's log alone.
    const std::string newestLog = request.sessions.empty() ? "" : request.sessions.back().log;
    text += FirmwareSection(files, request.firmwarePath, newestLog) + "\n";
    text += SessionsSection(request);
    return text;
}

}  // namespace parvo::report

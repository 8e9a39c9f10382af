#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "ports/problem_report_sources.h"

namespace parvo {

// A problem report's sessions, read back from the folder the session logs keep them in.
// Only what the session log itself would touch is read: the folder only when it is the
// user's alone (OpenExistingPrivateFolder), and in it only regular files of this user
// named as a session's file (SessionLog::IsSessionFileName), never through a link.

// The sessions in `folder`, by their names without suffix, newest last (names sort by
// their start in UTC). Empty, with `why` set, when the folder is not used.
std::vector<std::string> SessionNames(const std::string& folder, std::string& why);

// One session's log and diagnostics (each up to its size limit); what could not be read
// is said in the record's note.
SessionRecord ReadSession(const std::string& folder, const std::string& session);

// The session whose log file is `logPath`.
SessionRecord ReadSessionOfLog(const std::string& logPath);

}  // namespace parvo

/*
 * Reads back the sessions for a problem report. SessionNames lists the folder through a descriptor
 * from OpenExistingPrivateFolder and keeps this user's regular files whose names pass
 * SessionLog::IsSessionFileName and end in the log suffix. ReadSession opens the folder the same
 * way and reads the log and its diagnostics with ReadOwnFile, gathering every failure into the
 * record's note. ReadSessionOfLog splits a log path into folder and session name and defers to
 * ReadSession. No file is read past kMostRead bytes.
 */
#include "session_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "session_log.h"

namespace parvo {

namespace {

// A session's file is at most 1 MiB; a little more is read so that a file grown past
// the limit by hand still shows where it starts.
constexpr std::size_t kMostRead = (1u << 20) + 4096;

// Regular and owned by the effective user; the callers give it stat data taken without following a
// link, or from fstat on a descriptor already opened.
bool IsUsersOwnFile(const struct stat& info) {
    return S_ISREG(info.st_mode) && info.st_uid == ::geteuid();
}

// The file `name` in the folder, read when it is a regular file of this user: 0, ENOENT
// when there is none, or why it was not read.
int ReadOwnFile(int folder, const std::string& name, std::string& text) {
    // O_NONBLOCK keeps a FIFO planted at the name from hanging the open, and O_NOFOLLOW fails a
    // link with ELOOP, which Why reports as a link.
    const int fd = ::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return errno;
    }
    struct stat info {};
    int error = 0;
    if (::fstat(fd, &info) != 0) {
        error = errno;
    } else if (!IsUsersOwnFile(info)) {
        error = EPERM;
    } else {
        char chunk[8192];
        // Stops at kMostRead bytes without signalling that it stopped: a 3 MiB file yields its
        // first 1 MiB plus 4096 bytes and returns 0.
        while (text.size() < kMostRead) {
            const ssize_t got = ::read(fd, chunk, std::min(sizeof chunk, kMostRead - text.size()));
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                // End of file gives 0; on a read error the text read so far stays here, and
                // ReadSession clears it.
                error = got < 0 ? errno : 0;
                break;
            }
            text.append(chunk, static_cast<std::size_t>(got));
        }
    }
    ::close(fd);
    return error;
}

// ELOOP comes from O_NOFOLLOW in ReadOwnFile, and EPERM is what ReadOwnFile returns for a file
// that fails IsUsersOwnFile.
std::string Why(const std::string& name, int error) {
    if (error == ELOOP) {
        return name + " is a symbolic link: left out";
    }
    if (error == EPERM) {
        return name + " is not a regular file of this user: left out";
    }
    return "cannot read " + name + ": " + std::strerror(error);
}

}  // namespace

std::vector<std::string> SessionNames(const std::string& folder, std::string& why) {
    const int fd = OpenExistingPrivateFolder(folder, why);
    if (fd < 0) {
        return {};
    }
    std::vector<std::string> sessions;
    // On success fdopendir takes over the descriptor and closedir closes it; only on failure is it
    // closed by hand.
    DIR* listing = ::fdopendir(fd);
    if (listing == nullptr) {
        why = "cannot list " + folder + ": " + std::strerror(errno);
        ::close(fd);
        return {};
    }
    while (const dirent* entry = ::readdir(listing)) {
        const std::string name = entry->d_name;
        struct stat info {};
        // The stat is taken relative to the folder's descriptor without following links, so a link
        // named like a session is not listed; the suffix check lists each session once, through
        // its log file.
        if (!SessionLog::IsSessionFileName(name) || !name.ends_with(SessionLog::kLogSuffix) ||
            ::fstatat(fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 ||
            !IsUsersOwnFile(info)) {
            continue;
        }
        sessions.push_back(name.substr(0, name.size() - SessionLog::kLogSuffix.size()));
    }
    ::closedir(listing);
    // Names share a prefix followed by the UTC start time, so sorting by name puts the newest
    // session last.
    std::sort(sessions.begin(), sessions.end());
    return sessions;
}

SessionRecord ReadSession(const std::string& folder, const std::string& session) {
    SessionRecord record;
    record.name = session;
    const std::string logName = session + std::string(SessionLog::kLogSuffix);
    const std::string diagName = session + std::string(SessionLog::kDiagnosticsSuffix);
    // Checked before the folder is opened, so only names the session log itself could have made
    // are looked up.
    if (!SessionLog::IsSessionFileName(logName)) {
        record.note = logName + " is not a session's file: left out";
        return record;
    }
    std::string why;
    const int fd = OpenExistingPrivateFolder(folder, why);
    if (fd < 0) {
        record.note = why;
        return record;
    }
    std::vector<std::string> notes;
    // A log that fails to read partway is cleared, so the record never holds a partial log.
    if (const int error = ReadOwnFile(fd, logName, record.log); error != 0) {
        record.log.clear();
        notes.push_back(Why(logName, error));
    }
    // A session that never had a diagnostic has no .diag file.
    if (const int error = ReadOwnFile(fd, diagName, record.diagnostics);
        error != 0 && error != ENOENT) {
        record.diagnostics.clear();
        notes.push_back(Why(diagName, error));
    }
    ::close(fd);
    // The notes are joined with "; ", the log's note first, then the diagnostics' note.
    for (const std::string& note : notes) {
        record.note += (record.note.empty() ? "" : "; ") + note;
    }
    return record;
}

SessionRecord ReadSessionOfLog(const std::string& logPath) {
    const std::size_t slash = logPath.rfind('/');
    const std::string name = slash == std::string::npos ? logPath : logPath.substr(slash + 1);
    // A bare name without a slash is refused, since its folder cannot be known.
    if (slash == std::string::npos || !name.ends_with(SessionLog::kLogSuffix)) {
        SessionRecord record;
        record.name = name;
        record.note = logPath + " is not a session's log: left out";
        return record;
    }
    return ReadSession(logPath.substr(0, slash),
                       name.substr(0, name.size() - SessionLog::kLogSuffix.size()));
}

}  // namespace parvo

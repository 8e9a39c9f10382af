#include "session_log.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <vector>

namespace parvo {

namespace {

bool Absolute(const char* path) {
    return path != nullptr && path[0] == '/';
}

// Now in UTC to the millisecond, ISO 8601 with `separator` between hours, minutes and
// seconds. UTC, so that names sort by time across a change of the clock's zone or its
// summer time.
std::string UtcNow(char separator) {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    tm utc{};
    ::gmtime_r(&now.tv_sec, &utc);
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d%c%02d%c%02d.%03ldZ", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, separator, utc.tm_min, separator,
                  utc.tm_sec, now.tv_nsec / 1000000);
    return text;
}

// A session's start as its files' names carry it: no colon, which some file systems refuse.
std::string TimeStamp() {
    return UtcNow('-');
}

// Makes each missing level of `folder`, private to the user. A level that exists is left
// as it is: whether the last one may be used is judged on its own.
bool MakeFolders(const std::string& folder, std::string& why) {
    for (std::size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
        const std::string part = folder.substr(0, slash);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
            why = "cannot make " + part + ": " + std::strerror(errno);
            return false;
        }
        if (slash == std::string::npos) {
            return true;
        }
    }
}

std::string Octal(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

std::size_t LeadingDigits(std::string_view text) {
    std::size_t count = 0;
    while (count < text.size() && IsDigit(text[count])) {
        ++count;
    }
    return count;
}

// The session that `name` belongs to: the name without its suffix.
std::string_view SessionOf(std::string_view name) {
    for (const std::string_view suffix : {SessionLog::kLogSuffix, SessionLog::kDiagnosticsSuffix}) {
        if (name.ends_with(suffix)) {
            return name.substr(0, name.size() - suffix.size());
        }
    }
    return {};
}

// The sessions' files in the folder, by session, oldest first: the regular files of this
// user named as a session's file. A link, a folder or another user's file is never one,
// whatever its name.
std::map<std::string, std::vector<std::string>> SessionFiles(int folder) {
    std::map<std::string, std::vector<std::string>> sessions;
    const int listing = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* directory = listing >= 0 ? ::fdopendir(listing) : nullptr;
    if (directory == nullptr) {
        if (listing >= 0) {
            ::close(listing);
        }
        return {};
    }
    while (const dirent* entry = ::readdir(directory)) {
        const std::string_view name = entry->d_name;
        struct stat info {};
        if (!SessionLog::IsSessionFileName(name) ||
            ::fstatat(folder, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
            continue;
        }
        sessions[std::string(SessionOf(name))].emplace_back(name);
    }
    ::closedir(directory);
    return sessions;
}

}  // namespace

int OpenExistingPrivateFolder(const std::string& folder, std::string& why) {
    // O_NOFOLLOW refuses a link in the folder's place; the checks then hold for the very
    // folder that every later file is made in, whatever becomes of its name.
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        struct stat link {};
        why = ::lstat(folder.c_str(), &link) == 0 && S_ISLNK(link.st_mode)
                  ? folder + " is a symbolic link, not a folder of its own"
                  : "cannot open " + folder + ": " + std::strerror(error);
        return -1;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        why = "cannot examine " + folder + ": " + std::strerror(errno);
    } else if (info.st_uid != ::geteuid()) {
        why = folder + " belongs to user " + std::to_string(info.st_uid) + ", not to this user";
    } else if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        why = folder + " is writable by other users (mode " + Octal(info.st_mode) + ")";
    } else {
        return fd;
    }
    ::close(fd);
    return -1;
}

int OpenPrivateFolder(const std::string& folder, std::string& why) {
    if (folder.empty() || folder[0] != '/') {
        why = "'" + folder + "' is no absolute folder";
        return -1;
    }
    if (!MakeFolders(folder, why)) {
        return -1;
    }
    return OpenExistingPrivateFolder(folder, why);
}

std::string SessionLogFolder(const char* xdgStateHome, const char* home, std::string_view program) {
    if (Absolute(xdgStateHome)) {
        return std::string(xdgStateHome) + "/" + std::string(program);
    }
    if (Absolute(home)) {
        return std::string(home) + "/.local/state/" + std::string(program);
    }
    return {};
}

std::string SessionLogFolder(std::string_view program) {
    const char* home = std::getenv("HOME");
    std::string fromPasswd;
    if (!Absolute(home)) {
        std::vector<char> buffer(16384);
        passwd entry{};
        passwd* found = nullptr;
        if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
            found != nullptr && found->pw_dir != nullptr) {
            fromPasswd = found->pw_dir;
            home = fromPasswd.c_str();
        }
    }
    return SessionLogFolder(std::getenv("XDG_STATE_HOME"), home, program);
}

bool SessionLog::IsSessionFileName(std::string_view name) {
    std::string_view rest = SessionOf(name);
    if (!rest.starts_with(kPrefix)) {
        return false;
    }
    rest.remove_prefix(kPrefix.size());
    // The start's time as TimeStamp() writes it, '#' standing for a digit.
    constexpr std::string_view kTime = "####-##-##T##-##-##.###Z";
    if (rest.size() < kTime.size()) {
        return false;
    }
    for (std::size_t i = 0; i < kTime.size(); ++i) {
        if (kTime[i] == '#' ? !IsDigit(rest[i]) : rest[i] != kTime[i]) {
            return false;
        }
    }
    rest.remove_prefix(kTime.size());
    // "-" and the process ID, then at most one "-" and the attempt that settled a clash.
    for (int part = 0; part < 2; ++part) {
        const std::size_t digits = rest.starts_with('-') ? LeadingDigits(rest.substr(1)) : 0;
        if (digits == 0) {
            return false;
        }
        rest.remove_prefix(1 + digits);
        if (rest.empty()) {
            return true;
        }
    }
    return false;
}

SessionLog::SessionLog(std::string folder, Limits limits)
    : folder_(std::move(folder)), limits_(limits) {
    if (!folder_.empty()) {
        Open();
    }
}

SessionLog::~SessionLog() {
    for (const int fd : {fd_, diagnosticsFd_, folderFd_}) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
}

void SessionLog::Open() {
    std::string why;
    folderFd_ = OpenPrivateFolder(folder_, why);
    if (folderFd_ < 0) {
        StopWriting(why);
        return;
    }
    RemoveOldestSessions();
    // Another instance may start in the same millisecond: its process ID parts the two,
    // and an exclusive create settles what remains.
    const std::string stem = std::string(kPrefix) + TimeStamp() + "-" + std::to_string(::getpid());
    std::string name;
    for (int attempt = 1; attempt <= 20 && fd_ < 0; ++attempt) {
        name = stem + (attempt == 1 ? "" : "-" + std::to_string(attempt)) + std::string(kLogSuffix);
        fd_ = ::openat(folderFd_, name.c_str(),
                       O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_APPEND | O_CLOEXEC, 0600);
        if (fd_ < 0 && errno != EEXIST) {
            break;
        }
    }
    if (fd_ < 0) {
        const std::string reason = std::strerror(errno);
        ::close(folderFd_);
        folderFd_ = -1;
        StopWriting("cannot create " + folder_ + "/" + name + ": " + reason);
        return;
    }
    path_ = folder_ + "/" + name;
}

// Room for this session among the kept ones: the oldest go, each with its diagnostics.
void SessionLog::RemoveOldestSessions() {
    const auto sessions = SessionFiles(folderFd_);
    const std::size_t keepOthers = limits_.keptSessions > 0 ? limits_.keptSessions - 1 : 0;
    std::size_t removing = sessions.size() > keepOthers ? sessions.size() - keepOthers : 0;
    for (auto session = sessions.begin(); removing > 0; ++session, --removing) {
        for (const std::string& name : session->second) {
            ::unlinkat(folderFd_, name.c_str(), 0);
        }
    }
}

void SessionLog::Append(std::string_view text) {
    if (full_) {
        return;
    }
    if (text_.size() + text.size() > limits_.maxBytes) {
        // A log that grows without end (a stick that keeps coming and going) must not fill
        // the disk: the session keeps its first lines, whole.
        full_ = true;
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
        Note("the activity log reached its limit of " + std::to_string(limits_.maxBytes) +
             " bytes: later lines are not kept");
        return;
    }
    text_.append(text);
    for (const char c : text) {
        logLines_ += c == '\n' ? 1 : 0;
    }
    if (fd_ < 0) {
        return;
    }
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd_, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            // A full disk or quota, or a vanished file system: the tool goes on without it.
            StopWriting("cannot write " + path_ + ": " + std::strerror(n < 0 ? errno : EIO));
            return;
        }
        done += static_cast<std::size_t>(n);
    }
}

void SessionLog::AppendDiagnostic(std::string_view line) {
    const std::string text = UtcNow(':') + " after log line " + std::to_string(logLines_) + ": " +
                             std::string(line) + "\n";
    // The viewer's copy, kept with or without a file, to the file's limit: a FAIL's reason
    // must be readable in the window even where no file could be made.
    if (!shownDiagnosticsFull_ && shownDiagnostics_.size() + text.size() <= limits_.maxBytes) {
        shownDiagnostics_ += text;
    } else {
        shownDiagnosticsFull_ = true;
    }
    if (diagnosticsEnded_) {
        return;
    }
    if (diagnosticsFd_ < 0) {
        // Made by the first record, as the log is made: never through a link planted at
        // its name, never over a file that is there, and readable by the user alone.
        const std::string path = DiagnosticsPath();
        if (folderFd_ < 0 || path.empty()) {
            diagnosticsEnded_ = true;
            return;
        }
        const std::string name = path.substr(folder_.size() + 1);
        diagnosticsFd_ =
            ::openat(folderFd_, name.c_str(),
                     O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_APPEND | O_CLOEXEC, 0600);
        const int error = errno;
        ::close(folderFd_);
        folderFd_ = -1;
        if (diagnosticsFd_ < 0) {
            std::fprintf(stderr,
                         "%s: the diagnostics are not kept in a file: cannot create %s: %s\n",
                         program_invocation_short_name, path.c_str(), std::strerror(error));
            diagnosticsEnded_ = true;
            return;
        }
    }
    if (diagnosticBytes_ + text.size() > limits_.maxBytes) {
        EndDiagnostics();
        return;
    }
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(diagnosticsFd_, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            EndDiagnostics();
            return;
        }
        done += static_cast<std::size_t>(n);
    }
    diagnosticBytes_ += text.size();
}

void SessionLog::EndDiagnostics() {
    diagnosticsEnded_ = true;
    if (diagnosticsFd_ >= 0) {
        ::close(diagnosticsFd_);
        diagnosticsFd_ = -1;
    }
}

std::string SessionLog::DiagnosticsPath() const {
    if (path_.empty()) {
        return {};
    }
    return path_.substr(0, path_.size() - kLogSuffix.size()) + std::string(kDiagnosticsSuffix);
}

void SessionLog::StopWriting(const std::string& why) {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    Note("the activity log is kept in memory only: " + why);
}

void SessionLog::Note(const std::string& text) {
    std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, text.c_str());
    // Capitalised as a sentence of the viewer, in the log's own line ends.
    std::string line = text + "\r\n";
    if (!line.empty() && line[0] >= 'a' && line[0] <= 'z') {
        line[0] = static_cast<char>(line[0] - 'a' + 'A');
    }
    notes_ += line;
}

}  // namespace parvo

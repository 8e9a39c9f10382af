#include "session_log.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <set>
#include <vector>

namespace parvo {

namespace {

bool Absolute(const char* path) {
    return path != nullptr && path[0] == '/';
}

// UTC, so that names sort by time across a change of the clock's zone or its summer time.
std::string TimeStamp() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    tm utc{};
    ::gmtime_r(&now.tv_sec, &utc);
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d-%02d-%02d.%03ldZ", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                  now.tv_nsec / 1000000);
    return text;
}

// The sessions in `folder`, each named once by its file name without suffix, oldest first.
std::vector<std::string> SessionStems(const std::string& folder) {
    std::set<std::string> stems;
    DIR* directory = ::opendir(folder.c_str());
    if (directory == nullptr) {
        return {};
    }
    while (const dirent* entry = ::readdir(directory)) {
        const std::string_view name = entry->d_name;
        if (!name.starts_with(SessionLog::kPrefix)) {
            continue;
        }
        for (const std::string_view suffix :
             {SessionLog::kLogSuffix, SessionLog::kDiagnosticsSuffix}) {
            if (name.ends_with(suffix)) {
                stems.emplace(name.substr(0, name.size() - suffix.size()));
            }
        }
    }
    ::closedir(directory);
    return {stems.begin(), stems.end()};
}

}  // namespace

bool MakePrivateFolders(const std::string& folder) {
    for (std::size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
        const std::string part = folder.substr(0, slash);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
            return false;
        }
        if (slash == std::string::npos) {
            break;
        }
    }
    struct stat info {};
    return ::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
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

SessionLog::SessionLog(std::string folder, Limits limits)
    : folder_(std::move(folder)), limits_(limits) {
    if (!folder_.empty()) {
        Open();
    }
}

SessionLog::~SessionLog() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

void SessionLog::Open() {
    if (!MakePrivateFolders(folder_)) {
        StopWriting("cannot make " + folder_ + ": " + std::strerror(errno));
        return;
    }
    // Room for this session among the kept ones: the oldest go, each with its diagnostics.
    std::vector<std::string> stems = SessionStems(folder_);
    const std::size_t keepOthers = limits_.keptSessions > 0 ? limits_.keptSessions - 1 : 0;
    if (stems.size() > keepOthers) {
        stems.resize(stems.size() - keepOthers);
        for (const std::string& stem : stems) {
            for (const std::string_view suffix : {kLogSuffix, kDiagnosticsSuffix}) {
                ::unlink((folder_ + "/" + stem + std::string(suffix)).c_str());
            }
        }
    }
    // Another instance may start in the same millisecond: its process id parts the two,
    // and an exclusive create settles what remains.
    const std::string stem =
        folder_ + "/" + std::string(kPrefix) + TimeStamp() + "-" + std::to_string(::getpid());
    for (int attempt = 1; attempt <= 20 && fd_ < 0; ++attempt) {
        path_ =
            stem + (attempt == 1 ? "" : "-" + std::to_string(attempt)) + std::string(kLogSuffix);
        fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0600);
        if (fd_ < 0 && errno != EEXIST) {
            break;
        }
    }
    if (fd_ < 0) {
        const std::string why = std::strerror(errno);
        const std::string tried = path_;
        path_.clear();
        StopWriting("cannot create " + tried + ": " + why);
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
        std::fprintf(
            stderr,
            "%s: the activity log reached its limit of %zu bytes: later lines are not kept\n",
            program_invocation_short_name, limits_.maxBytes);
        return;
    }
    text_.append(text);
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
    std::fprintf(stderr, "%s: the activity log is kept in memory only: %s\n",
                 program_invocation_short_name, why.c_str());
}

}  // namespace parvo

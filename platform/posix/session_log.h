#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace parvo {

// Makes `folder` and any missing parent, private to the user as the base-directory rules
// ask of the state and configuration folders; true when it is a folder now.
bool MakePrivateFolders(const std::string& folder);

// The folder that keeps a program's session logs: $XDG_STATE_HOME/<program>, or
// $HOME/.local/state/<program> when XDG_STATE_HOME is unset, empty or relative (the
// base-directory rules ignore a relative one). Empty when neither names an absolute path.
std::string SessionLogFolder(const char* xdgStateHome, const char* home,
                             std::string_view program = "parvo-update");
// The same, from this process's environment and, without HOME, the password database.
std::string SessionLogFolder(std::string_view program = "parvo-update");

// One session's activity log, kept in a file of its own so that a FAIL can be read after
// the window has gone. Every line is written exactly as appended, and nothing is ever
// taken back. The tool must run on whatever happens here: a folder that cannot be made,
// a file that cannot be written or a full disk stops the file, says so once on standard
// error, and leaves the copy kept in memory.
class SessionLog {
  public:
    struct Limits {
        std::size_t keptSessions = 50;    // this one included
        std::size_t maxBytes = 1u << 20;  // per session, file and memory copy alike
    };

    // Opens a new session file in `folder` (made when missing), after removing the oldest
    // sessions so that `keptSessions` remain with this one. An empty folder keeps the log
    // in memory only.
    explicit SessionLog(std::string folder, Limits limits);
    explicit SessionLog(std::string folder) : SessionLog(std::move(folder), Limits{}) {}
    ~SessionLog();
    SessionLog(const SessionLog&) = delete;
    SessionLog& operator=(const SessionLog&) = delete;

    void Append(std::string_view text);

    // The whole session's log as appended, up to the size limit.
    const std::string& Text() const { return text_; }
    const std::string& folder() const { return folder_; }
    // The session's file; empty when none could be made. It stays the session's name
    // after a write error.
    const std::string& path() const { return path_; }
    // Where the session's transport diagnostics go: its file's name with ".diag" for
    // ".log", so that rotation keeps and removes the two together. Empty without a file.
    std::string DiagnosticsPath() const;
    bool Writing() const { return fd_ >= 0; }
    // Whether the size limit was reached: later lines are kept nowhere.
    bool Full() const { return full_; }

    static constexpr std::string_view kPrefix = "session-";
    static constexpr std::string_view kLogSuffix = ".log";
    static constexpr std::string_view kDiagnosticsSuffix = ".diag";

  private:
    void Open();
    void StopWriting(const std::string& why);

    std::string folder_;
    Limits limits_;
    std::string path_;
    std::string text_;
    int fd_ = -1;
    bool full_ = false;
};

}  // namespace parvo

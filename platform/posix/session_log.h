#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace parvo {

// Opens `folder` to keep the user's own files in, after making it and any missing parent,
// each made private to the user (0700) as the base-directory rules ask of the state and
// configuration folders: the folder's descriptor, or -1 with the reason in `why`. A folder
// that already exists is taken only as OpenSSH takes ~/.ssh: a directory itself (not a
// symbolic link to one), owned by the user and writable by nobody else. In any other
// folder another user could plant a link where a file is to be made, or swap the files.
int OpenPrivateFolder(const std::string& folder, std::string& why);
// The same check on a folder that is not made when it is missing.
int OpenExistingPrivateFolder(const std::string& folder, std::string& why);

// The folder that keeps a program's session logs: $XDG_STATE_HOME/<program>, or
// $HOME/.local/state/<program> when XDG_STATE_HOME is unset, empty or relative (the
// base-directory rules ignore a relative one). Empty when neither names an absolute path.
std::string SessionLogFolder(const char* xdgStateHome, const char* home,
                             std::string_view program = "parvo-update");
// The same, from this process's environment and, without HOME, the password database.
std::string SessionLogFolder(std::string_view program = "parvo-update");

// One session's activity log, kept in a file of its own so that a FAIL can be read after
// the window has gone, and the session's diagnostics in a .diag file beside it. Every line
// is written exactly as appended, and nothing is ever taken back. The tool must run on
// whatever happens here: a folder that cannot be made or is not the user's alone, a file
// that cannot be written or a full disk stops the file, says so once on standard error
// and in the viewer's text, and leaves the copy kept in memory.
class SessionLog {
  public:
    struct Limits {
        std::size_t keptSessions = 50;  // this one included
        // For the log (file and memory copy alike) and for its diagnostics, each.
        std::size_t maxBytes = 1u << 20;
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
    // One diagnostic record, as its line without a line end, to the session's .diag file,
    // which the first record makes. Like the log, the file keeps its first lines, whole, up
    // to the size limit, so that a stick failing for days cannot fill the disk. Without a
    // session file the record is kept only in memory. The log's lines carry no time, so each
    // record is written after its UTC time and the count of log lines before it, which
    // places it in the log: "2025-01-31T08:00:01.250Z after log line 17: <record>".
    void AppendDiagnostic(std::string_view line);

    // The whole session's log as appended, up to the size limit.
    const std::string& Text() const { return text_; }
    // The session's diagnostic records as the .diag file has them, one a line, up to the
    // same limit; kept in memory too when no file takes them.
    const std::string& DiagnosticsText() const { return shownDiagnostics_; }
    // What the log viewer shows: the whole log, after a line for each thing standard
    // error was told about the file (why no file keeps the log, a limit reached).
    std::string ShownText() const { return notes_ + text_; }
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

    // Whether `name` is a session's file as this class names them: kPrefix, the session's
    // start in UTC ("2025-01-31T23-59-59.999Z"), "-" and the process ID, "-N" after a clash
    // of names, and kLogSuffix or kDiagnosticsSuffix. Rotation removes nothing else.
    static bool IsSessionFileName(std::string_view name);

    static constexpr std::string_view kPrefix = "session-";
    static constexpr std::string_view kLogSuffix = ".log";
    static constexpr std::string_view kDiagnosticsSuffix = ".diag";

  private:
    void Open();
    void RemoveOldestSessions();
    void StopWriting(const std::string& why);
    void Note(const std::string& text);
    void EndDiagnostics();

    std::string folder_;
    Limits limits_;
    std::string path_;
    std::string text_;
    std::string notes_;
    int folderFd_ = -1;  // kept until the .diag file is made
    int fd_ = -1;
    bool full_ = false;
    int diagnosticsFd_ = -1;
    std::size_t diagnosticBytes_ = 0;
    std::size_t logLines_ = 0;  // of the log as kept
    std::string shownDiagnostics_;
    bool shownDiagnosticsFull_ = false;
    bool diagnosticsEnded_ = false;
};

}  // namespace parvo

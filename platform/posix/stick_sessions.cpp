#include "stick_sessions.h"

#include <fcntl.h>
#include <unistd.h>

namespace parvo {

namespace {

class PosixStickSession : public StickSession {
  public:
    PosixStickSession(std::string folder, SessionLog::Limits limits)
        : log_(std::move(folder), limits), maxDiagnosticBytes_(limits.maxBytes) {
        if (const std::string path = log_.DiagnosticsPath(); !path.empty()) {
            diagnostics_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        }
    }
    ~PosixStickSession() override {
        if (diagnostics_ >= 0) {
            ::close(diagnostics_);
        }
    }
    PosixStickSession(const PosixStickSession&) = delete;
    PosixStickSession& operator=(const PosixStickSession&) = delete;

    void AppendLog(std::string_view line) override { log_.Append(line); }

    // Like the log, the diagnostics keep their first lines up to the limit, so that a
    // stick failing for days cannot fill the disk.
    void AppendDiagnostic(std::string_view line) override {
        if (diagnostics_ < 0 || diagnosticBytes_ + line.size() + 1 > maxDiagnosticBytes_) {
            return;
        }
        const std::string text = std::string(line) + "\n";
        if (::write(diagnostics_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
            ::close(diagnostics_);
            diagnostics_ = -1;
            return;
        }
        diagnosticBytes_ += text.size();
    }

    std::string LogPath() const override { return log_.path(); }

  private:
    SessionLog log_;
    int diagnostics_ = -1;
    std::size_t diagnosticBytes_ = 0;
    std::size_t maxDiagnosticBytes_;
};

}  // namespace

std::unique_ptr<StickSession> StickSessions::Open(std::string_view) {
    std::lock_guard lock(mutex_);
    return std::make_unique<PosixStickSession>(folder_, limits_);
}

}  // namespace parvo

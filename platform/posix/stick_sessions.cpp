#include "stick_sessions.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace parvo {

namespace {

class PosixStickSession : public StickSession {
  public:
    PosixStickSession(std::string folder, SessionLog::Limits limits)
        : log_(std::move(folder), limits) {}

    void AppendLog(std::string_view line) override { log_.Append(line); }
    void AppendDiagnostic(std::string_view line) override { log_.AppendDiagnostic(line); }
    std::string LogPath() const override { return log_.path(); }

  private:
    SessionLog log_;
};

}  // namespace

std::unique_ptr<StickSession> StickSessions::Open(std::string_view) {
    std::lock_guard lock(mutex_);
    std::string folder = folder_;
    if (!folder.empty()) {
        // Judged for every session, as the folder may change while the station runs, but
        // told once: a box of sticks would otherwise repeat it for each stick.
        std::string why;
        if (const int fd = OpenPrivateFolder(folder, why); fd >= 0) {
            ::close(fd);
        } else {
            folder.clear();
            if (!refusalTold_) {
                std::fprintf(stderr, "%s: the sticks' activity logs are kept in memory only: %s\n",
                             program_invocation_short_name, why.c_str());
                refusalTold_ = true;
            }
        }
    }
    return std::make_unique<PosixStickSession>(std::move(folder), limits_);
}

}  // namespace parvo

#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "ports/station_platform.h"
#include "session_log.h"

namespace parvo {

// The station's sessions: one per stick's visit to a port, each a session log with its
// .diag file beside it, as the single-stick tool keeps one per run of the tool. They share
// one folder, so a new session's rotation of the oldest is made one at a time. A folder
// that is not the user's alone (see OpenPrivateFolder) keeps every session in memory.
class StickSessions {
  public:
    StickSessions(std::string folder, SessionLog::Limits limits)
        : folder_(std::move(folder)), limits_(limits) {}

    // Any thread.
    std::unique_ptr<StickSession> Open(std::string_view port);
    const std::string& folder() const { return folder_; }

    // A station keeps more sessions than the tool: a box of sticks is many of them a day.
    static constexpr std::size_t kKeptSessions = 2000;

  private:
    std::string folder_;
    SessionLog::Limits limits_;
    std::mutex mutex_;
    bool refusalTold_ = false;
};

}  // namespace parvo

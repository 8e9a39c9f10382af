#include "stick_pace.h"

#include <QTimer>
#include <string>
#include <thread>

namespace parvo::qt::demo {

StickPace::StickPace(sim::SimulatedPlatform& platform, Times times, std::function<void()> returned)
    : platform_(platform), times_(times), returned_(std::move(returned)) {
    // The stick stays away after a restart until this pace brings it back.
    platform_.SetRestartsReturnAtOnce(false);
}

int StickPace::Open(std::string_view path, OpenAccess access, OpenFailure& failure) {
    return platform_.Open(path, access, failure);
}

void StickPace::Close(int id) {
    platform_.Close(id);
}

TransportOutcome StickPace::Submit(int id, const ScsiRequest& request) {
    const std::string name =
        platform_.HasStick()
            ? sim::CommandNameOfRequest(request.cdb, request.length, platform_.stick().code())
            : std::string();
    std::chrono::milliseconds time = times_.other;
    if (name.starts_with("ERASE")) {
        time = times_.erase;
    } else if (name.starts_with("PROGRAM")) {
        time = times_.program;
    } else if (name.starts_with("CHECKSUM")) {
        time = times_.checksum;
    }
    std::this_thread::sleep_for(time);
    const TransportOutcome outcome = platform_.Submit(id, request);
    const bool restart = name == "EXECUTE" || name == "JUMP_EFLASH";
    if (restart && platform_.HasStick() && !platform_.StickPlugged()) {
        // Back after the restart's time, unless the bench has plugged it in meanwhile.
        QTimer::singleShot(times_.restart, &timerOwner_, [this] {
            if (platform_.HasStick() && !platform_.StickPlugged()) {
                platform_.PlugStick();
                returned_();
            }
        });
    }
    if (after_) {
        after_();
    }
    return outcome;
}

}  // namespace parvo::qt::demo

/*
 * Paces one simulated stick on the calling thread, sleeping each command's time before passing it
 * to the platform, and plugs a restarted stick back by a Qt timer once the restart's time has
 * passed.
 */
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

std::chrono::milliseconds StickPace::TimeOf(const Times& times, std::string_view command) {
    // Matched by prefix, so every command whose name begins "PROGRAM" takes `program`; an empty
    // name falls through to `other`.
    if (command.starts_with("ERASE")) {
        return times.erase;
    }
    if (command.starts_with("PROGRAM")) {
        return times.program;
    }
    if (command.starts_with("CHECKSUM")) {
        return times.checksum;
    }
    return times.other;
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
    std::this_thread::sleep_for(TimeOf(times_, name));
    const TransportOutcome outcome = platform_.Submit(id, request);
    const bool restart = name == "EXECUTE" || name == "JUMP_EFLASH";
    if (restart && platform_.HasStick() && !platform_.StickPlugged()) {
        // Back after the restart's time, unless the bench has plugged it in meanwhile.
        QTimer::singleShot(times_.restart, &timerOwner_, [this] {
            // returned_ is called only when this timer itself plugged the stick.
            if (platform_.HasStick() && !platform_.StickPlugged()) {
                platform_.PlugStick();
                returned_();
            }
        });
    }
    // Runs after every command, restarts included, once the platform has answered.
    if (after_) {
        after_();
    }
    return outcome;
}

}  // namespace parvo::qt::demo

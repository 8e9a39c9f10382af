/*
 * Wraps another StationPlatform so that every engine's device I/O is paced. MakeEngineAdapters
 * swaps the inner adapters' devices for a PacedDevices, which keeps each opened id's port, names
 * each request's command by the stick's code, sleeps that command's time and then passes the
 * request on. When EXECUTE or JUMP_EFLASH leaves the stick unplugged, ScheduleReturn records a
 * numbered turn under mutex_ and hands Later a callback that plugs the stick back in. CancelReturn
 * moves the number on, so a callback already handed to Later finds its turn stale and does
 * nothing.
 */
#include "station_pace.h"

#include <thread>

#include "command_names.h"

namespace parvo::qt::demo {

namespace {

// The port a simulated station's interface path belongs to: "/sim/<port>/disk<N>".
std::string PortOfPath(std::string_view path) {
    // For example "/sim/1-1.2/disk0" gives "1-1.2"; a path outside "/sim/" gives an empty port.
    constexpr std::string_view root = "/sim/";
    if (!path.starts_with(root)) {
        return {};
    }
    path.remove_prefix(root.size());
    return std::string(path.substr(0, path.find('/')));
}

}  // namespace

// One engine's device I/O, used on that engine's thread alone.
class PacedStationPlatform::PacedDevices : public DeviceIo {
  public:
    PacedDevices(PacedStationPlatform& pace, std::unique_ptr<DeviceIo> inner)
        : pace_(pace), inner_(std::move(inner)) {}

    OpenRefusalWords RefusalWords() const override { return inner_->RefusalWords(); }
    int Open(std::string_view path, OpenAccess access, OpenFailure& failure) override {
        const int id = inner_->Open(path, access, failure);
        if (id != kInvalidDeviceId) {
            // A non-simulated path is still kept, with an empty port, so its id is paced like the
            // rest.
            ports_[id] = PortOfPath(path);
        }
        return id;
    }

    TransportOutcome Submit(int id, const ScsiRequest& request) override {
        const auto found = ports_.find(id);
        if (found == ports_.end()) {
            return inner_->Submit(id, request);  // the station's view reports the stray id
        }
        const std::string& port = found->second;
        std::string name;
        // With no stick the name stays empty, and TimeOf then gives the `other` time.
        pace_.sticks_.WithStick(port, [&](sim::SimulatedPlatform& platform) {
            if (platform.HasStick()) {
                name =
                    sim::CommandNameOfRequest(request.cdb, request.length, platform.stick().code());
            }
        });
        // The sleep comes after WithStick has returned, so no stick's lock is held while this
        // engine waits.
        std::this_thread::sleep_for(StickPace::TimeOf(pace_.times_, name));
        const TransportOutcome outcome = inner_->Submit(id, request);
        // A failed system call is a stick that vanished or was pulled, not one restarting:
        // it comes back only by the bench's hand.
        if ((name == "EXECUTE" || name == "JUMP_EFLASH") &&
            outcome.category != TransportCategory::SystemCallFailed) {
            bool away = false;
            pace_.sticks_.WithStick(port, [&](sim::SimulatedPlatform& platform) {
                // Only a stick that exists but is off the bus is away; one the bench already
                // plugged back needs no return.
                away = platform.HasStick() && !platform.StickPlugged();
            });
            if (away) {
                pace_.ScheduleReturn(port);
            }
        }
        return outcome;
    }

    void Close(int id) override {
        ports_.erase(id);
        inner_->Close(id);
    }

  private:
    PacedStationPlatform& pace_;
    std::unique_ptr<DeviceIo> inner_;
    std::map<int, std::string> ports_;  // by id
};

PacedStationPlatform::PacedStationPlatform(StationPlatform& inner, sim::SimulatedStation& sticks,
                                           StickPace::Times times, Later later)
    : inner_(inner), sticks_(sticks), times_(times), later_(std::move(later)) {
    // Only the ports present now are set to stay away after a restart.
    for (const std::string& port : sticks_.Ports()) {
        sticks_.WithStick(port, [](sim::SimulatedPlatform& platform) {
            platform.SetRestartsReturnAtOnce(false);
        });
    }
}

EngineAdapters PacedStationPlatform::MakeEngineAdapters() {
    EngineAdapters adapters = inner_.MakeEngineAdapters();
    adapters.devices = std::make_unique<PacedDevices>(*this, std::move(adapters.devices));
    return adapters;
}

void PacedStationPlatform::CancelReturn(std::string_view port) {
    std::lock_guard lock(mutex_);
    Turn& turn = turns_[std::string(port)];
    // Moving the number on makes any return still scheduled for this port stale.
    ++turn.number;
    turn.waiting = false;
}

bool PacedStationPlatform::Returning(std::string_view port) const {
    std::lock_guard lock(mutex_);
    // std::less<> lets the string_view be looked up without building a string.
    const auto found = turns_.find(port);
    return found != turns_.end() && found->second.waiting;
}

void PacedStationPlatform::ScheduleReturn(const std::string& port) {
    std::uint64_t number = 0;
    {
        std::lock_guard lock(mutex_);
        Turn& turn = turns_[port];
        // The callback carries this number; a later schedule or cancel makes it differ.
        number = ++turn.number;
        turn.waiting = true;
    }
    later_(times_.restart, [this, port, number] {
        {
            std::lock_guard lock(mutex_);
            Turn& turn = turns_[port];
            // A stale turn must not clear `waiting`, which now belongs to the newer turn.
            if (turn.number != number) {
                return;
            }
            turn.waiting = false;
        }
        sticks_.WithStick(port, [](sim::SimulatedPlatform& platform) {
            // The stick may have been taken out entirely or plugged in meanwhile; either way it is
            // left as it is.
            if (platform.HasStick() && !platform.StickPlugged()) {
                platform.PlugStick();
            }
        });
    });
}

}  // namespace parvo::qt::demo

#include "station_bench_actions.h"

#include <cstdio>

#include "station_pace.h"

namespace parvo::qt::demo {

StationBench::StationBench(sim::SimulatedStation& sticks, PacedStationPlatform* pace,
                           std::function<void(const std::string&)> arrival)
    : sticks_(sticks), pace_(pace), arrival_(std::move(arrival)) {}

BenchPortState StationBench::State(const std::string& port) {
    BenchPortState state;
    sticks_.WithStick(port, [&](sim::SimulatedPlatform& platform) {
        state.hasStick = platform.HasStick();
        state.plugged = platform.StickPlugged();
        if (state.hasStick) {
            state.code = platform.stick().code();
        }
        state.armed = ArmedFaults(platform);
    });
    state.restarting = pace_ != nullptr && !state.plugged && pace_->Returning(port);
    return state;
}

void StationBench::Plug(const std::string& port) {
    // Plugged back by hand, a restarting stick is not plugged a second time by its pace.
    if (pace_ != nullptr) {
        pace_->CancelReturn(port);
    }
    sticks_.WithStick(port, [](sim::SimulatedPlatform& platform) { platform.PlugStick(); });
}

void StationBench::PullNow(const std::string& port) {
    // A stick pulled while it restarts stays out.
    if (pace_ != nullptr) {
        pace_->CancelReturn(port);
    }
    sticks_.WithStick(port, [](sim::SimulatedPlatform& platform) {
        if (platform.StickPlugged()) {
            platform.UnplugStick();
        }
    });
}

void StationBench::PullWhileProgramming(const std::string& port) {
    Inject(port, "PROGRAM_EF64_MAIN", sim::FaultKind::Vanish);
}

void StationBench::Inject(const std::string& port, const std::string& command,
                          sim::FaultKind kind) {
    // Sendings count from the stick's first update on this port: the next one follows
    // those already made, by this stick or those before it.
    sticks_.WithStick(port, [&](sim::SimulatedPlatform& platform) {
        platform.InjectFault(command, kind, platform.FaultSendings(command) + 1);
    });
}

void StationBench::Disarm(const std::string& port, std::size_t index) {
    sticks_.WithStick(port, [&](sim::SimulatedPlatform& platform) {
        if (index < platform.InjectedFaults().size()) {
            platform.DisarmFault(index);
        }
    });
}

void StationBench::FreshStick(const std::string& port, int minor) {
    char serial[24];
    std::snprintf(serial, sizeof serial, "PARVO1%06d", ++freshSticks_);
    if (pace_ != nullptr) {
        pace_->CancelReturn(port);
    }
    const bool found = sticks_.WithStick(port, [&](sim::SimulatedPlatform& platform) {
        if (platform.StickPlugged()) {
            platform.UnplugStick();
        }
        DisarmForFreshStick(platform);
        PrepareBenchStick(platform.AddStick(sim::StickCode::Application, 0x0A81, serial), minor);
        // After a stick that vanished, the new one is seen only once plugged.
        if (!platform.StickPlugged()) {
            platform.PlugStick();
        }
    });
    if (found && arrival_) {
        arrival_(port);
    }
}

}  // namespace parvo::qt::demo

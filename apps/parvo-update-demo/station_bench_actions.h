#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "bench_faults.h"
#include "simulated_station.h"

namespace parvo::qt::demo {

class PacedStationPlatform;

// What the station's bench shows of one port.
struct BenchPortState {
    bool hasStick = false;
    bool plugged = false;
    bool restarting = false;  // away until its pace brings it back
    sim::StickCode code = sim::StickCode::Application;
    std::vector<ArmedFault> armed;
};

// The station bench's hands on the sticks, port by port. Each act goes through the
// station's WithStick, under that stick's lock alone, so that it is safe while the engines
// run their updates.
class StationBench {
  public:
    // `pace`: the sticks' pace, whose pending returns a pull or a plug cancels; none
    // without latency. `arrival` tells the station of a stick put in, which the simulated
    // machine does not queue itself.
    StationBench(sim::SimulatedStation& sticks, PacedStationPlatform* pace,
                 std::function<void(const std::string& port)> arrival);

    BenchPortState State(const std::string& port);
    void Plug(const std::string& port);
    // The cable pulled now, whatever the stick is doing.
    void PullNow(const std::string& port);
    // The stick pulled in the middle of its next programming of EF64.
    void PullWhileProgramming(const std::string& port);
    // A fault on the next sending of `command` to the port's stick.
    void Inject(const std::string& port, const std::string& command, sim::FaultKind kind);
    // `index` as ArmedFault gives it.
    void Disarm(const std::string& port, std::size_t index);
    // A fresh stick put in, in place of the one there, which is taken out for good if it is
    // still in: application code, EF64 at 100.<minor>.0.0, a serial of its own. The station
    // tells a new stick from the old one back only once it has seen the port empty, as a
    // hand's swap shows it: pull first, and put the fresh one in a moment later.
    void FreshStick(const std::string& port, int minor);

  private:
    sim::SimulatedStation& sticks_;
    PacedStationPlatform* pace_;
    std::function<void(const std::string&)> arrival_;
    int freshSticks_ = 0;
};

}  // namespace parvo::qt::demo

#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "ports/station_platform.h"
#include "simulated_station.h"
#include "stick_pace.h"

namespace parvo::qt::demo {

// The station's sticks at a real stick's pace, each on its own: an engine's command takes
// about as long as on a stick, slept on the engine's thread and under no stick's lock, so
// that one slow stick holds up no other, nor the bench or the discovery; and a restarted
// stick stays off the bus for a restart's time before it comes back at its port.
class PacedStationPlatform : public StationPlatform {
  public:
    // Runs the function once the time has passed, on any thread but the engines' (the
    // demo's: the window's, by a timer). It must not run after this platform is gone.
    using Later = std::function<void(std::chrono::milliseconds, std::function<void()>)>;

    // Every stick of `sticks` restarts into an absence that only this pace ends.
    PacedStationPlatform(StationPlatform& inner, sim::SimulatedStation& sticks,
                         StickPace::Times times, Later later);

    EngineAdapters MakeEngineAdapters() override;
    ResourceStore& resources() override { return inner_.resources(); }
    std::unique_ptr<StickSession> OpenSession(std::string_view port) override {
        return inner_.OpenSession(port);
    }

    // The bench took the stick out or put it back: a restart under way on that port no
    // longer brings it back.
    void CancelReturn(std::string_view port);
    // Whether the port's stick is away restarting, to be brought back by this pace.
    bool Returning(std::string_view port) const;

  private:
    class PacedDevices;
    void ScheduleReturn(const std::string& port);

    StationPlatform& inner_;
    sim::SimulatedStation& sticks_;
    const StickPace::Times times_;
    Later later_;
    struct Turn {
        std::uint64_t number = 0;  // of the return last scheduled or cancelled
        bool waiting = false;      // that return is still to come
    };
    mutable std::mutex mutex_;  // guards turns_
    // By port. A return whose number is no longer its port's does nothing.
    std::map<std::string, Turn, std::less<>> turns_;
};

}  // namespace parvo::qt::demo

#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "headless_station.h"
#include "ports/station_platform.h"
#include "simulated_station.h"

namespace parvo::station_app {

// A stick's session kept in memory, for tests and for a demo that keeps no files.
struct MemorySession {
    std::string port;
    std::string log;
    std::vector<std::string> diagnostics;
};

// The station over simulated sticks: each engine gets its own views of the simulated
// station, the images and the files are the program's.
class SimulatedStationPlatform : public StationPlatform {
  public:
    using FileSystemMaker = std::function<std::unique_ptr<FileSystem>()>;
    using SessionOpener = std::function<std::unique_ptr<StickSession>(std::string_view port)>;

    // Without `sessions`, every session is kept in memory (Sessions()).
    SimulatedStationPlatform(sim::SimulatedStation& station, ResourceStore& resources,
                             FileSystemMaker files, SessionOpener sessions = {});

    EngineAdapters MakeEngineAdapters() override;
    ResourceStore& resources() override { return resources_; }
    std::unique_ptr<StickSession> OpenSession(std::string_view port) override;

    // Copies of the sessions kept in memory, in the order they were opened.
    std::vector<MemorySession> Sessions() const;

  private:
    sim::SimulatedStation& station_;
    ResourceStore& resources_;
    FileSystemMaker files_;
    SessionOpener sessions_;
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<MemorySession>> kept_;
};

// The simulated station's device changes, as udev's would come.
class SimulatedEventSource : public DeviceEventSource {
  public:
    explicit SimulatedEventSource(sim::SimulatedStation& station) : station_(station) {}
    int fd() const override { return -1; }
    std::vector<std::pair<unsigned, std::string>> Drain() override {
        return station_.TakeDeviceEvents();
    }

  private:
    sim::SimulatedStation& station_;
};

}  // namespace parvo::station_app

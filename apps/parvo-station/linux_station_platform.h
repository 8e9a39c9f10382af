#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "embedded_resource_store.h"
#include "headless_station.h"
#include "ports/station_platform.h"
#include "stick_sessions.h"
#include "udev_disk_monitor.h"

namespace parvo::station_app {

// The station over the Linux adapters: each engine gets its own enumerator and SG_IO
// device I/O (a udev context each, never shared between threads), every stick's session
// goes to $XDG_STATE_HOME/parvo-station/.
class LinuxStationPlatform : public StationPlatform {
  public:
    LinuxStationPlatform();
    EngineAdapters MakeEngineAdapters() override;
    ResourceStore& resources() override { return resources_; }
    std::unique_ptr<StickSession> OpenSession(std::string_view port) override {
        return sessions_.Open(port);
    }
    const std::string& sessionFolder() const { return sessions_.folder(); }
    // The station's update history, beside its sessions, when that folder is the user's
    // alone; else one that keeps nothing, said once on standard error.
    std::unique_ptr<UpdateHistory> OpenHistory() const;

  private:
    EmbeddedResourceStore resources_;
    StickSessions sessions_;
};

// udev's disk events with their ports.
class UdevEventSource : public DeviceEventSource {
  public:
    bool IsOpen() const { return monitor_.IsOpen(); }
    int fd() const override { return monitor_.IsOpen() ? monitor_.fd() : -1; }
    std::vector<std::pair<unsigned, std::string>> Drain() override;

  private:
    linux_platform::UdevDiskMonitor monitor_;
};

}  // namespace parvo::station_app

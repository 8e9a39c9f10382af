#include "linux_station_platform.h"

#include "parvo_images.h"
#include "posix_file_system.h"
#include "session_log.h"
#include "sg_device_io.h"
#include "udev_disk_enumerator.h"

namespace parvo::station_app {

LinuxStationPlatform::LinuxStationPlatform()
    : resources_(parvo_images_table()),
      sessions_(SessionLogFolder("parvo-station"),
                SessionLog::Limits{StickSessions::kKeptSessions, 1u << 20}) {}

EngineAdapters LinuxStationPlatform::MakeEngineAdapters() {
    EngineAdapters adapters;
    adapters.disks = std::make_unique<linux_platform::UdevDiskEnumerator>();
    adapters.devices = std::make_unique<linux_platform::SgDeviceIo>();
    adapters.files = std::make_unique<PosixFileSystem>();
    return adapters;
}

std::vector<std::pair<unsigned, std::string>> UdevEventSource::Drain() {
    std::vector<std::pair<unsigned, std::string>> events;
    if (!monitor_.IsOpen()) {
        return events;
    }
    for (auto& event : monitor_.DrainDiskEvents()) {
        events.emplace_back(event.event, std::move(event.portPath));
    }
    return events;
}

}  // namespace parvo::station_app

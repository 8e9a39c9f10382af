/*
 * Builds the Linux station's parts: new udev, SG_IO and POSIX adapters for each engine that asks,
 * the embedded images, per-stick session logs, and an update history kept beside those logs.
 * UdevEventSource turns the disk monitor's events into (event, port) pairs.
 */
#include "linux_station_platform.h"

#include <unistd.h>

#include <cstdio>

#include "parvo_images.h"
#include "posix_file_system.h"
#include "session_log.h"
#include "sg_device_io.h"
#include "sqlite_update_history.h"
#include "udev_disk_enumerator.h"
#include "udisks_unmounter.h"

namespace parvo::station_app {

LinuxStationPlatform::LinuxStationPlatform()
    : resources_(parvo_images_table()),
      sessions_(SessionLogFolder("parvo-station"),
                SessionLog::Limits{.keptSessions = StickSessions::kKeptSessions}) {}

// Each call builds new adapters, so no engine shares an enumerator, a device I/O or a file system
// with another.
EngineAdapters LinuxStationPlatform::MakeEngineAdapters() {
    EngineAdapters adapters;
    adapters.disks = std::make_unique<linux_platform::UdevDiskEnumerator>();
    // An engine's thread must not wait on an authentication dialog: polkit refuses at once
    // what it would have asked about, and the row says so.
    linux_platform::SgDeviceIoEnvironment environment;
    environment.unmounter = std::make_shared<linux_platform::UdisksUnmounter>(
        linux_platform::AuthenticationPrompt::Never);
    adapters.devices = std::make_unique<linux_platform::SgDeviceIo>(std::move(environment));
    adapters.files = std::make_unique<PosixFileSystem>();
    return adapters;
}

std::vector<std::pair<unsigned, std::string>> UdevEventSource::Drain() {
    std::vector<std::pair<unsigned, std::string>> events;
    // A monitor that never opened yields no events rather than an error.
    if (!monitor_.IsOpen()) {
        return events;
    }
    for (auto& event : monitor_.DrainDiskEvents()) {
        events.emplace_back(event.event, std::move(event.portPath));
    }
    return events;
}

std::unique_ptr<UpdateHistory> LinuxStationPlatform::OpenHistory() const {
    std::string why;
    // The folder is opened only as a check and closed at once. An empty session folder skips the
    // check and leaves `why` empty, which the message below reports as "no state folder".
    const int folder = sessionFolder().empty() ? -1 : OpenPrivateFolder(sessionFolder(), why);
    if (folder < 0) {
        std::fprintf(stderr, "parvo-station: no update history is kept: %s\n",
                     why.empty() ? "no state folder" : why.c_str());
        return std::make_unique<NoUpdateHistory>();
    }
    ::close(folder);
    // The history is a SQLite file, history.sqlite3, inside the session folder.
    return std::make_unique<SqliteUpdateHistory>(sessionFolder() + "/history.sqlite3");
}

}  // namespace parvo::station_app

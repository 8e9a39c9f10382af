/*
 * Runs the station over a simulated station. Each engine's enumerator and device I/O come from the
 * simulated station, and its files come from the given maker. Sessions go to the given opener or,
 * without one, into MemorySession records that the platform keeps under a single mutex.
 */
#include "simulated_station_platform.h"

namespace parvo::station_app {

namespace {

// Writes through a shared pointer into a record the platform also holds, so Sessions() still sees
// the lines after an engine drops its session. The mutex belongs to the platform, which must
// outlive every session it hands out.
class KeptSession : public StickSession {
  public:
    KeptSession(std::shared_ptr<MemorySession> session, std::mutex& mutex)
        : session_(std::move(session)), mutex_(mutex) {}
    void AppendLog(std::string_view line) override {
        std::lock_guard lock(mutex_);
        session_->log.append(line);
    }
    void AppendDiagnostic(std::string_view line) override {
        std::lock_guard lock(mutex_);
        session_->diagnostics.emplace_back(line);
    }
    std::string LogPath() const override { return {}; }

  private:
    std::shared_ptr<MemorySession> session_;
    std::mutex& mutex_;
};

}  // namespace

SimulatedStationPlatform::SimulatedStationPlatform(sim::SimulatedStation& station,
                                                   ResourceStore& resources, FileSystemMaker files,
                                                   SessionOpener sessions)
    : station_(station),
      resources_(resources),
      files_(std::move(files)),
      sessions_(std::move(sessions)) {}

EngineAdapters SimulatedStationPlatform::MakeEngineAdapters() {
    EngineAdapters adapters;
    adapters.disks = station_.MakeDiskEnumerator();
    adapters.devices = station_.MakeDeviceIo();
    adapters.files = files_();
    return adapters;
}

std::unique_ptr<StickSession> SimulatedStationPlatform::OpenSession(std::string_view port) {
    if (sessions_) {
        return sessions_(port);
    }
    // The port is set before the record is pushed under the lock, so a concurrent Sessions() never
    // sees it half made.
    auto session = std::make_shared<MemorySession>();
    session->port = std::string(port);
    std::lock_guard lock(mutex_);
    kept_.push_back(session);
    return std::make_unique<KeptSession>(session, mutex_);
}

// Each record is copied under the lock, so the snapshot does not change with later appends.
std::vector<MemorySession> SimulatedStationPlatform::Sessions() const {
    std::lock_guard lock(mutex_);
    std::vector<MemorySession> sessions;
    for (const auto& session : kept_) {
        sessions.push_back(*session);
    }
    return sessions;
}

}  // namespace parvo::station_app

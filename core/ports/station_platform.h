#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "ports/device_io.h"
#include "ports/disk_enumerator.h"
#include "ports/file_system.h"
#include "ports/resource_store.h"

namespace parvo {

// One stick's session: its activity log and its diagnostics, kept apart from every other
// stick's, as the single-stick tool keeps one session's.
class StickSession {
  public:
    virtual ~StickSession() = default;
    // An activity-log line as the dialog appends it (ending in "\r\n").
    virtual void AppendLog(std::string_view line) = 0;
    // One diagnostic record as its line, without a line end.
    virtual void AppendDiagnostic(std::string_view line) = 0;
    // The session's log file, for the operator and the events; empty when it has none.
    virtual std::string LogPath() const = 0;
};

// The adapters one stick's engine works through. They are made for that engine alone and
// used only on its thread, so an adapter needs no lock of its own for them.
struct EngineAdapters {
    std::unique_ptr<DiskEnumerator> disks;
    std::unique_ptr<DeviceIo> devices;
    std::unique_ptr<FileSystem> files;
};

// What the station needs of the platform beyond the single-stick tool's ports: a set of
// adapters for each stick's engine, and a session per stick. Every member may be called
// from any of the station's threads at once.
class StationPlatform {
  public:
    virtual ~StationPlatform() = default;
    virtual EngineAdapters MakeEngineAdapters() = 0;
    // Shared by every engine: its images never change, so reading them needs no lock.
    virtual ResourceStore& resources() = 0;
    // A new session for the stick now on `port`.
    virtual std::unique_ptr<StickSession> OpenSession(std::string_view port) = 0;
};

}  // namespace parvo

#pragma once

// The null platform: every port implemented by doing nothing. It builds, the core runs
// over it, and it finds no stick. A new platform starts from a copy of it; what each
// operation must do on a real system is said beside it. Besides the ports, the platform's
// front end owns the event loop and delivers the dialog's events through the DialogEvents
// port (ports/dialog_events.h; the program hands it the core's dialog), one at a time, on
// one thread:
//
// - OnInitDialog once, before the window is shown;
// - OnTimer once a second after StartSupervisionTimer;
// - OnDeviceChange(kDeviceArrival or kDeviceRemoveComplete, 0) whenever a disk comes or
//   goes (ports/device_change.h); other codes may be passed on, they are left unhandled;
// - OnBnClickedUpdate, OnBnClickedBrowse, OnBnClickedTest, OnBnClickedClear for the
//   buttons, also for the Update command queued by PostUpdateCommand;
// - OnSysCommand for the system menu's About and Help, OnCancel for closing the window.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ports/device_io.h"
#include "ports/diagnostics.h"
#include "ports/dialog_controls.h"
#include "ports/disk_enumerator.h"
#include "ports/file_system.h"
#include "ports/resource_store.h"
#include "ports/station_platform.h"
#include "ports/station_view.h"
#include "ports/update_history.h"

namespace parvo::null_platform {

// Lists the disks present now with their ID strings in the grammar of
// ports/disk_enumerator.h (built with UsbStorageHardwareId and UsbParentInstanceId), and
// for a disk on USB the path of the port its USB device is plugged into ("1-1.3"), which
// stays while the stick restarts into other code. Here: none.
class NullDiskEnumerator : public DiskEnumerator {
  public:
    bool EnumerateDisks(std::vector<DiskRecord>& disks) override;
};

// Opens a listed disk's path for SCSI pass-through, exclusively, and for a claim unmounts
// its filesystems first; submits one command at a time with its data phase and time-out,
// and says what became of it by the categories of ports/device_io.h, in their order, a
// failure with the system's code and its own words for it; names what lifts a refused
// permission or a stick held by another program on this system. Here: every open fails
// with NotFound, nothing is ever sent, and the refusals are told in plain words.
class NullDeviceIo : public DeviceIo {
  public:
    OpenRefusalWords RefusalWords() const override;
    int Open(std::string_view path, OpenAccess access, OpenFailure& failure) override;
    TransportOutcome Submit(int id, const ScsiRequest& request) override;
    void Close(int id) override;
};

// Hands out the images compiled into the tool (res/). Here: none exists.
class NullResourceStore : public ResourceStore {
  public:
    ResourceResult LoadResource(int id) override;
};

// Opens a regular firmware file for reading without blocking. Here: no file opens.
class NullFileSystem : public FileSystem {
  public:
    std::unique_ptr<BinaryFile> OpenForReading(std::string_view path) override;
};

// Shows what the core asks of the window: the log, the status picture, the progress
// bar, the Update F/W button and its hint, the file path, boxes, the file chooser, About
// and Help, the timer and closing. Here: nothing is shown, boxes return at once, the
// chooser is cancelled and the timer never ticks.
// Where the core's diagnostic records go (ports/diagnostics.h): standard error, the system's
// log, a file beside the activity log. Here: NullDiagnostics, which drops them.
using parvo::NullDiagnostics;

// The update history: the port's own NoUpdateHistory keeps nothing and reads nothing.
using NullUpdateHistory = NoUpdateHistory;

class NullDialogControls : public DialogControls {
  public:
    void LogAppended(std::string_view line) override;
    void LogCleared() override;
    void ShowStatusPicture(Picture picture) override;
    void ShowProgress(int position) override;
    void EnableUpdateButton(bool enabled) override;
    void ShowUpdateButtonHint(std::string_view hint) override;
    void ShowFilePath(std::string_view path) override;
    void ShowUpdateUnderWay(bool underWay) override;
    void ShowMessageBox(std::string_view text) override;
    void PostUpdateCommand() override;
    std::optional<std::string> ChooseFirmwareFile() override;
    void ShowAboutDialog() override;
    void ShowHelpDialog() override;
    void DefaultSysCommand(unsigned id, long parameter) override;
    void DisableDiagnosticControls() override;
    void FitWindowToStatusArea() override;
    void StartSupervisionTimer() override;
    void CloseDialog() override;
};

// The station (ports/station_platform.h): a set of adapters for each stick's engine, made
// for that engine alone and used on its thread only (so each gets its own handles and
// contexts), shared read-only images, and a session log per stick's visit, all callable
// from any thread. Its front end (ports/station_view.h) hears each row's changes on the
// engines' threads, hands them to its own thread without waiting, and gives the operator's
// commands to the station, which queues them. Here: the null adapters, no session.
class NullStationPlatform : public StationPlatform {
  public:
    EngineAdapters MakeEngineAdapters() override;
    ResourceStore& resources() override { return resources_; }
    std::unique_ptr<StickSession> OpenSession(std::string_view port) override;

  private:
    NullResourceStore resources_;
};

}  // namespace parvo::null_platform

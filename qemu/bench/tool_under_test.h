#pragma once

#include <cstdio>
#include <string>

#include "app/orlimb_isp_dlg.h"
#include "embedded_resource_store.h"
#include "headless_controls.h"
#include "posix_file_system.h"
#include "sg_device_io.h"
#include "timed_ports.h"
#include "udev_disk_enumerator.h"
#include "udev_disk_monitor.h"

namespace parvo::figures {

// Everything the tool writes, kept in memory: printing it while it is timed would time
// the console.
class MemoryOutput {
  public:
    MemoryOutput() : file_(open_memstream(&text_, &size_)) {}
    ~MemoryOutput() {
        std::fclose(file_);
        std::free(text_);
    }
    MemoryOutput(const MemoryOutput&) = delete;
    MemoryOutput& operator=(const MemoryOutput&) = delete;

    std::FILE* file() const { return file_; }
    std::string Text() {
        std::fflush(file_);
        return std::string(text_, size_);
    }

  private:
    char* text_ = nullptr;
    std::size_t size_ = 0;
    std::FILE* file_;
};

// The core's diagnostic records, beside the tool's other output.
class OutputDiagnostics : public Diagnostics {
  public:
    explicit OutputDiagnostics(std::FILE* out) : out_(out) {}
    void AttemptFailed(const FailedAttempt& record) override;
    void OpenRefused(const RefusedOpen& record) override;

  private:
    std::FILE* out_;
};

// The tool as parvo-headless wires it over the Linux adapters, with its disk enumeration
// and device I/O timed.
class ToolUnderTest {
  public:
    explicit ToolUnderTest(const std::string& firmware);

    COrlimbISPDlg& dialog() { return dialog_; }
    headless::HeadlessControls& controls() { return controls_; }
    linux_platform::UdevDiskMonitor& monitor() { return monitor_; }
    TimedDeviceIo& devices() { return devices_; }
    TimedDiskEnumerator& disks() { return disks_; }
    // Waits for the closes the transport still has under way: before another program opens
    // the stick, which our descriptor would make Busy.
    void AwaitCloses() { sg_.AwaitCloses(); }
    std::FILE* out() const { return output_.file(); }
    // The last `lines` lines the tool wrote, for saying why a measure failed.
    std::string Tail(std::size_t lines = 40);

  private:
    MemoryOutput output_;
    linux_platform::UdevDiskEnumerator udevDisks_;
    TimedDiskEnumerator disks_{udevDisks_};
    linux_platform::SgDeviceIo sg_;
    TimedDeviceIo devices_{sg_};
    EmbeddedResourceStore resources_;
    PosixFileSystem files_;
    headless::HeadlessControls controls_;
    OutputDiagnostics diagnostics_;
    linux_platform::UdevDiskMonitor monitor_;
    COrlimbISPDlg dialog_;
};

}  // namespace parvo::figures

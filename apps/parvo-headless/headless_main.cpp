// parvo-headless: the update tool without a window, over the Linux adapters. It starts
// the dialog, chooses the given firmware file, runs the supervision timer and udev's
// device changes through the dialog's handlers, presses Update F/W once when the button
// is first enabled, and reports the result.
//
//   parvo-headless --file PATH [--tick-ms N] [--timeout SECONDS]
//                  [--until result|current|found-again]
//
// --until result      ends at the first PASS or FAIL (the default);
// --until current     after a PASS, waits for the checks to classify the new firmware;
// --until found-again after the result, waits for a detection to find the stick ready.
// Exit status 0 when the end condition was met, 1 on time-out, 2 on bad arguments.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>

#include "app/orlimb_isp_dlg.h"
#include "embedded_resource_store.h"
#include "headless_controls.h"
#include "headless_loop.h"
#include "history/run_recorder.h"
#include "host_name.h"
#include "parvo_images.h"
#include "ports/diagnostic_text.h"
#include "posix_file_system.h"
#include "session_log.h"
#include "sg_device_io.h"
#include "sqlite_update_history.h"
#include "udev_disk_enumerator.h"
#include "udev_disk_monitor.h"
#include "udisks_unmounter.h"

namespace {

using parvo::headless::LoopOptions;
using parvo::headless::Until;

bool ParseOptions(int argc, char** argv, LoopOptions& options, std::string& file) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc) {
            return false;
        }
        const std::string value = argv[++i];
        if (arg == "--file") {
            file = value;
        } else if (arg == "--tick-ms") {
            options.tickMs = std::atoi(value.c_str());
        } else if (arg == "--timeout") {
            options.timeoutSeconds = std::atoi(value.c_str());
        } else if (arg == "--until" && value == "result") {
            options.until = Until::Result;
        } else if (arg == "--until" && value == "current") {
            options.until = Until::Current;
        } else if (arg == "--until" && value == "found-again") {
            options.until = Until::FoundAgain;
        } else {
            return false;
        }
    }
    return !file.empty() && options.tickMs > 0 && options.timeoutSeconds > 0;
}

// The core's diagnostic records on standard error, one line each, beside the progress the
// program prints on standard output.
class StandardErrorDiagnostics : public parvo::Diagnostics {
  public:
    void AttemptFailed(const parvo::FailedAttempt& record) override {
        std::fprintf(stderr, "DIAG: %s\n", parvo::DescribeFailedAttempt(record).c_str());
    }
    void OpenRefused(const parvo::RefusedOpen& record) override {
        std::fprintf(stderr, "DIAG: %s\n", parvo::DescribeRefusedOpen(record).c_str());
    }
};

}  // namespace

int main(int argc, char** argv) {
    LoopOptions options;
    std::string file;
    if (!ParseOptions(argc, argv, options, file)) {
        std::fprintf(stderr,
                     "usage: %s --file PATH [--tick-ms N] [--timeout SECONDS] "
                     "[--until result|current|found-again]\n",
                     argv[0]);
        return 2;
    }

    parvo::linux_platform::UdevDiskEnumerator disks;
    // No one answers an authentication dialog here: polkit refuses at once what it would
    // have asked about.
    parvo::linux_platform::SgDeviceIoEnvironment deviceEnvironment;
    deviceEnvironment.unmounter = std::make_shared<parvo::linux_platform::UdisksUnmounter>(
        parvo::linux_platform::AuthenticationPrompt::Never);
    parvo::linux_platform::SgDeviceIo devices(std::move(deviceEnvironment));
    parvo::linux_platform::UdevDiskMonitor monitor;
    parvo::EmbeddedResourceStore resources(parvo_images_table());
    parvo::PosixFileSystem files;
    parvo::headless::HeadlessControls controls(file);
    StandardErrorDiagnostics diagnostics;
    // The run goes into the user's update history, as the tool's would, in a folder that is
    // the user's alone.
    std::unique_ptr<parvo::UpdateHistory> history = std::make_unique<parvo::NoUpdateHistory>();
    std::string why;
    if (const std::string folder = parvo::SessionLogFolder(); !folder.empty()) {
        if (const int fd = parvo::OpenPrivateFolder(folder, why); fd >= 0) {
            ::close(fd);
            history = std::make_unique<parvo::SqliteUpdateHistory>(folder + "/history.sqlite3");
        } else {
            std::fprintf(stderr, "NOTE: no update history is kept: %s\n", why.c_str());
        }
    }
    parvo::history::RunRecorder recorder(
        *history, {"parvo-headless", PARVO_VERSION, parvo::HostName()}, disks, devices, diagnostics,
        files, parvo::history::SystemClockMs);
    recorder.SetNoteListener([](std::string_view note) {
        std::fprintf(stderr, "NOTE: update history: %.*s\n", static_cast<int>(note.size()),
                     note.data());
    });
    parvo::COrlimbISPDlg dialog(
        {recorder.disks(), recorder.devices(), resources, files, controls, recorder.diagnostics()});
    recorder.Attach(dialog);
    options.events = &recorder;

    if (!monitor.IsOpen()) {
        std::printf("NOTE: no udev monitor; only the periodic detection finds the stick\n");
    }
    recorder.OnInitDialog();
    recorder.OnBnClickedBrowse();
    if (!controls.timerStarted()) {
        std::printf("RESULT: no supervision timer (embedded images missing)\n");
        return 1;
    }
    const bool ended = parvo::headless::RunLoop(dialog, controls, monitor, options);
    recorder.Finish();
    return ended ? 0 : 1;
}

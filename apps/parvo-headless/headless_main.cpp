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
#include <dirent.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/orlimb_isp_dlg.h"
#include "embedded_resource_store.h"
#include "headless_controls.h"
#include "parvo_images.h"
#include "posix_file_system.h"
#include "sg_device_io.h"
#include "udev_disk_enumerator.h"
#include "udev_disk_monitor.h"

namespace {

using Clock = std::chrono::steady_clock;

enum class Until { Result, Current, FoundAgain };

struct Options {
    std::string file;
    int tickMs = 250;
    int timeoutSeconds = 120;
    Until until = Until::Result;
};

bool ParseOptions(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc) {
            return false;
        }
        const std::string value = argv[++i];
        if (arg == "--file") {
            options.file = value;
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
    return !options.file.empty() && options.tickMs > 0 && options.timeoutSeconds > 0;
}

// Seconds since boot, the clock the guest's other programs print too.
double Uptime() {
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Descriptors this process holds on disk or SCSI generic nodes: a handle the tool
// forgot to close shows up here.
int OpenStickNodes() {
    int count = 0;
    DIR* fds = opendir("/proc/self/fd");
    if (fds == nullptr) {
        return -1;
    }
    while (dirent* entry = readdir(fds)) {
        char target[256] = {};
        const std::string link = std::string("/proc/self/fd/") + entry->d_name;
        if (readlink(link.c_str(), target, sizeof target - 1) > 0 &&
            (std::strncmp(target, "/dev/sd", 7) == 0 || std::strncmp(target, "/dev/sg", 7) == 0)) {
            std::printf("HANDLE: %s still open\n", target);
            ++count;
        }
    }
    closedir(fds);
    return count;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!ParseOptions(argc, argv, options)) {
        std::fprintf(stderr,
                     "usage: %s --file PATH [--tick-ms N] [--timeout SECONDS] "
                     "[--until result|current|found-again]\n",
                     argv[0]);
        return 2;
    }

    parvo::linux_platform::UdevDiskEnumerator disks;
    parvo::linux_platform::SgDeviceIo devices;
    parvo::linux_platform::UdevDiskMonitor monitor;
    parvo::EmbeddedResourceStore resources(parvo_images_table());
    parvo::PosixFileSystem files;
    parvo::headless::HeadlessControls controls(options.file);
    parvo::COrlimbISPDlg dialog({disks, devices, resources, files, controls});

    if (!monitor.IsOpen()) {
        std::printf("NOTE: no udev monitor; only the periodic detection finds the stick\n");
    }
    dialog.OnInitDialog();
    dialog.OnBnClickedBrowse();
    if (!controls.timerStarted()) {
        std::printf("RESULT: no supervision timer (embedded images missing)\n");
        return 1;
    }

    // Everything the dialog posts runs after the handler that posted it, as a window's
    // message queue would deliver it.
    auto dispatchPosted = [&] {
        while (controls.TakePostedUpdate()) {
            std::printf("EVENT: posted Update F/W dispatched\n");
            dialog.OnBnClickedUpdate();
        }
    };

    const auto tick = std::chrono::milliseconds(options.tickMs);
    const auto deadline = Clock::now() + std::chrono::seconds(options.timeoutSeconds);
    auto nextTick = Clock::now() + tick;
    bool pressed = false;
    std::optional<parvo::Picture> result;
    bool foundAfterResult = false;
    bool changedAfterResult = false;

    while (Clock::now() < deadline) {
        const auto wait =
            std::chrono::duration_cast<std::chrono::milliseconds>(nextTick - Clock::now());
        pollfd watch{monitor.IsOpen() ? monitor.fd() : -1, POLLIN, 0};
        const int ready = poll(&watch, 1, wait.count() > 0 ? static_cast<int>(wait.count()) : 0);
        if (ready > 0 && (watch.revents & POLLIN)) {
            for (unsigned event : monitor.DrainEvents()) {
                std::printf("EVENT: device change 0x%x\n", event);
                dialog.OnDeviceChange(event, 0);
                dispatchPosted();
                if (result) {
                    changedAfterResult = true;
                }
                if (result && dialog.state.deviceReady) {
                    foundAfterResult = true;
                }
            }
        }
        if (Clock::now() >= nextTick) {
            nextTick = Clock::now() + tick;
            dialog.OnTimer(parvo::kSupervisionTimerId);
            dispatchPosted();
            if (result && dialog.state.deviceReady) {
                foundAfterResult = true;
            }
        }
        if (auto shown = controls.TakeResult(); shown && !result) {
            result = shown;
            std::printf("RESULT: %s at %.3f s\n", *shown == parvo::PICTURE_PASS ? "PASS" : "FAIL",
                        Uptime());
            std::printf("HANDLES: %d open on the stick's nodes\n", OpenStickNodes());
            std::fflush(stdout);
            if (options.until == Until::Result) {
                return 0;
            }
        }
        if (!pressed && !result && controls.buttonEnabled()) {
            pressed = true;
            std::printf("PRESS: Update F/W\n");
            dialog.OnBnClickedUpdate();
            dispatchPosted();
        }
        if (result && options.until == Until::FoundAgain && foundAfterResult) {
            std::printf("AFTER: found again at %.3f s, mode 0x%x\n", Uptime(),
                        unsigned{dialog.state.deviceMode});
            return 0;
        }
        // The classification must come from a check of the stick as it came back.
        if (result && options.until == Until::Current && changedAfterResult &&
            dialog.state.ef64State != parvo::EF64_UNKNOWN) {
            std::printf("AFTER: ef64State %d, applicationCode %d\n", int{dialog.state.ef64State},
                        int{dialog.state.applicationCode});
            return 0;
        }
        std::fflush(stdout);
    }
    std::printf("RESULT: timed out after %d s\n", options.timeoutSeconds);
    return 1;
}

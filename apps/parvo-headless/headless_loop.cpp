#include "headless_loop.h"

#include <dirent.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <thread>

namespace parvo::headless {

namespace {

using Clock = std::chrono::steady_clock;

// Seconds since boot, the clock the guest's other programs print too.
double Uptime() {
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Descriptors this process holds on disk or SCSI generic nodes: a handle the tool
// forgot to close shows up here.
// The stick's nodes this process holds open now, each named on `out` when `tell`.
int OpenStickNodesNow(std::FILE* out, bool tell) {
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
            if (tell) {
                std::fprintf(out, "HANDLE: %s still open\n", target);
            }
            ++count;
        }
    }
    closedir(fds);
    return count;
}

// The handles left open at a result: the device I/O hands each close to a thread of its
// own, as a close may wait in the kernel, so the closes under way are given a moment to end
// on a loaded machine before what stays open is counted.
int OpenStickNodes(std::FILE* out) {
    for (int wait = 0; wait < 40 && OpenStickNodesNow(out, false) > 0; ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return OpenStickNodesNow(out, true);
}

}  // namespace

bool RunLoop(COrlimbISPDlg& dialog, HeadlessControls& controls,
             linux_platform::UdevDiskMonitor& monitor, const LoopOptions& options, std::FILE* out,
             LoopWatch* watch) {
    LoopWatch quiet;
    LoopWatch& told = watch != nullptr ? *watch : quiet;
    DialogEvents& events = options.events != nullptr ? *options.events : dialog;
    // Everything the dialog posts runs after the handler that posted it, as a window's
    // message queue would deliver it.
    auto dispatchPosted = [&] {
        while (controls.TakePostedUpdate()) {
            std::fprintf(out, "EVENT: posted Update F/W dispatched\n");
            events.OnBnClickedUpdate();
        }
    };

    const auto tick = std::chrono::milliseconds(options.tickMs);
    const auto deadline = Clock::now() + std::chrono::seconds(options.timeoutSeconds);
    auto nextTick = Clock::now() + tick;
    bool pressed = false;
    std::optional<Picture> result;
    bool foundAfterResult = false;
    bool changedAfterResult = false;

    while (Clock::now() < deadline) {
        const auto wait =
            std::chrono::duration_cast<std::chrono::milliseconds>(nextTick - Clock::now());
        pollfd watched{monitor.IsOpen() ? monitor.fd() : -1, POLLIN, 0};
        told.WaitBegins();
        const int ready = poll(&watched, 1, wait.count() > 0 ? static_cast<int>(wait.count()) : 0);
        told.WaitEnds();
        if (ready > 0 && (watched.revents & POLLIN)) {
            for (unsigned event : monitor.DrainEvents()) {
                std::fprintf(out, "EVENT: device change 0x%x\n", event);
                events.OnDeviceChange(event, 0);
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
            events.OnTimer(kSupervisionTimerId);
            dispatchPosted();
            if (result && dialog.state.deviceReady) {
                foundAfterResult = true;
            }
        }
        if (auto shown = controls.TakeResult(); shown && !result) {
            result = shown;
            told.ResultShown(*shown);
            std::fprintf(out, "RESULT: %s at %.3f s\n", *shown == PICTURE_PASS ? "PASS" : "FAIL",
                         Uptime());
            std::fprintf(out, "HANDLES: %d open on the stick's nodes\n", OpenStickNodes(out));
            std::fflush(out);
            if (options.until == Until::Result) {
                return true;
            }
        }
        if (!pressed && !result && controls.buttonEnabled()) {
            pressed = true;
            told.Pressing();
            std::fprintf(out, "PRESS: Update F/W\n");
            events.OnBnClickedUpdate();
            dispatchPosted();
        }
        if (result && options.until == Until::FoundAgain && foundAfterResult) {
            std::fprintf(out, "AFTER: found again at %.3f s, mode 0x%x\n", Uptime(),
                         unsigned{dialog.state.deviceMode});
            return true;
        }
        // The classification must come from a check of the stick as it came back.
        if (result && options.until == Until::Current && changedAfterResult &&
            dialog.state.ef64State != EF64_UNKNOWN) {
            std::fprintf(out, "AFTER: ef64State %d, applicationCode %d\n",
                         int{dialog.state.ef64State}, int{dialog.state.applicationCode});
            return true;
        }
        std::fflush(out);
    }
    std::fprintf(out, "RESULT: timed out after %d s\n", options.timeoutSeconds);
    return false;
}

}  // namespace parvo::headless

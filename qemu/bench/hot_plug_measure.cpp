/*
 * Times the stick's hot-plug path, run after run: the tool is started and finds the stick once,
 * then each run pulls the stick out, plugs it in again and drives the tool's own wait by hand,
 * polling its udev monitor and passing every event to the dialog's OnDeviceChange until an arrival
 * leaves the device ready. The kernel uevent listener, already running, gives the moments the disk
 * and the USB device were announced after the plug began. Three intervals are kept per run: kernel
 * disk to the tool's wake, wake to found, and USB device to found.
 */
#include <poll.h>

#include "measures.h"
#include "ports/device_change.h"

namespace parvo::figures {

bool MeasureHotPlug(StickConductor& stick, const KernelUevents& uevents, const Setup& setup,
                    HotPlugFigure& figure, std::string& error) {
    if (!uevents.IsOpen()) {
        error = "the kernel's uevents cannot be heard";
        return false;
    }
    // One tool running while the stick is plugged in and pulled out again and again.
    ToolUnderTest tool(setup.firmware);
    if (!PlugAndFind(stick, setup, tool, error)) {
        return false;
    }
    for (int plug = 0; plug < setup.runs; ++plug) {
        if (!UnplugAndLose(stick, tool, error)) {
            return false;
        }
        // Taken before Plug so that an announcement made while plugging still counts, as the
        // uevent queries want stamps strictly after it.
        const auto since = Clock::now();
        if (!stick.Plug(setup.stickAtPowerOn, error)) {
            return false;
        }
        // The tool's own wait: udev's monitor, then the handler of each event it brings.
        std::optional<Clock::time_point> woken;
        std::optional<Clock::time_point> found;
        const auto deadline = since + std::chrono::seconds(30);
        while (!found && Clock::now() < deadline) {
            pollfd watched{tool.monitor().fd(), POLLIN, 0};
            // A timeout and a poll error are treated alike, so the loop retries until the
            // deadline; the 100 ms timeout lets it check the deadline at least that often.
            if (::poll(&watched, 1, 100) <= 0) {
                continue;
            }
            // Stamped before the events are handled, so the handlers' time falls in the tool's
            // share, not udevd's.
            const auto wake = Clock::now();
            bool arrived = false;
            for (unsigned event : tool.monitor().DrainEvents()) {
                tool.dialog().OnDeviceChange(event, 0);
                // Several events can come in one drain; any arrival among them counts, even if
                // others follow it.
                arrived = arrived || event == kDeviceArrival;
            }
            // An arrival whose handling did not make the device ready keeps the loop waiting for a
            // later event.
            if (arrived && tool.dialog().state.deviceReady) {
                found = Clock::now();
                woken = wake;
            }
        }
        const auto disk = uevents.DiskAddedAfter(since);
        const auto usbDevice = uevents.UsbDeviceAddedAfter(since);
        if (!found) {
            error = "plug " + std::to_string(plug + 1) +
                    ": the tool did not find the stick within 30 s:\n" + tool.Tail();
            return false;
        }
        // The disk must be announced no later than the wake; otherwise the udevd share would be
        // negative.
        if (!disk || !usbDevice || *disk > *woken) {
            error = "plug " + std::to_string(plug + 1) +
                    ": the kernel's announcement of the stick's disk was not heard before "
                    "the tool's event";
            return false;
        }
        // Example: disk announced at t, wake at t+8 ms, found at t+9.5 ms gives udevd 8 ms and
        // tool 1.5 ms.
        figure.udevd.Add(Milliseconds(*woken - *disk));
        figure.tool.Add(Milliseconds(*found - *woken));
        figure.fromUsbDevice.Add(Milliseconds(*found - *usbDevice));
    }
    return true;
}

}  // namespace parvo::figures

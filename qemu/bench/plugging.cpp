/*
 * Plugs the stick in and waits until the tool under test reports the device ready, or pulls it out
 * and waits until udevd's queue is empty and a fresh detection no longer finds it. Both waits run
 * through HandleEventsUntil, which polls the tool's udev monitor, hands each drained event to the
 * dialog's device-change handler, and gives up after the shared limit. PlugAndFind first unplugs a
 * stick left plugged, so each plug starts with no device present.
 */
#include <poll.h>

#include "measures.h"
#include "ports/device_change.h"
#include "udev_handles.h"

namespace parvo::figures {

namespace {

// The plug wait and the unplug wait each get this limit, which is the 30 s their error messages
// quote.
constexpr auto kPlugLimit = std::chrono::seconds(30);

// Runs the tool's handlers over udev's events until `done` holds or the limit passes.
template <typename Done>
bool HandleEventsUntil(ToolUnderTest& tool, Done done) {
    const auto deadline = Clock::now() + kPlugLimit;
    while (!done()) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        // `done` is tested before the deadline, so a condition that holds on the last turn still
        // returns true.
        if (left.count() <= 0) {
            return false;
        }
        pollfd watched{tool.monitor().fd(), POLLIN, 0};
        // The 100 ms cap makes `done` be re-tested at least that often even when no events come;
        // with 2500 ms left, one poll waits at most 100 ms.
        if (::poll(&watched, 1, static_cast<int>(std::min<long>(left.count(), 100))) > 0) {
            for (unsigned event : tool.monitor().DrainEvents()) {
                tool.dialog().OnDeviceChange(event, 0);
            }
        }
    }
    return true;
}

bool UdevQueueEmpty() {
    linux_platform::UdevPtr context(udev_new());
    udev_queue* queue = context ? udev_queue_new(context.get()) : nullptr;
    // A failed udev context or queue object counts as empty, so the unplug wait then rests only on
    // detection.
    const bool empty = queue == nullptr || udev_queue_get_queue_is_empty(queue) != 0;
    udev_queue_unref(queue);
    return empty;
}

}  // namespace

bool PlugAndFind(StickConductor& stick, const Setup& setup, ToolUnderTest& tool,
                 std::string& error) {
    if (!tool.monitor().IsOpen()) {
        error = "the tool has no udev monitor";
        return false;
    }
    // Unplugging happens only when the conductor says the stick is plugged; on either failure, the
    // called function has already set `error`.
    if ((stick.plugged() && !UnplugAndLose(stick, tool, error)) ||
        !stick.Plug(setup.stickAtPowerOn, error)) {
        return false;
    }
    if (!HandleEventsUntil(tool, [&] { return tool.dialog().state.deviceReady; })) {
        error = "the tool did not find the stick within 30 s of plugging it in:\n" + tool.Tail();
        return false;
    }
    return true;
}

bool UnplugAndLose(StickConductor& stick, ToolUnderTest& tool, std::string& error) {
    if (!stick.Unplug(error)) {
        return false;
    }
    // The next plug starts once udevd is done with this one's removal too, and a detection
    // no longer finds the stick.
    const auto gone = [&] {
        if (!UdevQueueEmpty()) {
            return false;
        }
        // Detection runs on each check, so readiness reflects a fresh scan rather than only the
        // events the handler saw.
        tool.dialog().Detect();
        return !tool.dialog().state.deviceReady;
    };
    if (!HandleEventsUntil(tool, gone)) {
        error = "the tool still saw the stick 30 s after it was pulled out:\n" + tool.Tail();
        return false;
    }
    return true;
}

}  // namespace parvo::figures
